// The on-axis intensity of a sieve by the Rayleigh-Sommerfeld sum. On the
// axis only the distance s from it enters, so every pinhole is spread over a
// table of u = s^2 (a disc of radius a at distance rho covers dA/du =
// acos((u + rho^2 - a^2) / (2 rho s)) of it), and each distance z sums the
// table: U(z) = sum A(u) z / (lambda r^2) exp(i k (r - z)), r^2 = z^2 + u.
// Table and sums are made on threads.
#pragma once

#include <vector>

#include "sieve/design.h"

namespace halvex::sieve {

struct FocusCurve {
  std::vector<double> z;          // um
  std::vector<double> intensity;  // relative to the highest
  double dPeakZ = 0;
  double dPeakRaw = 0;  // the highest |U|^2, unnormalised (for comparing sieves)
};

// Depth of focus of a sieve of outer diameter D: 2 lambda (f / D)^2.
double DepthOfFocus(double wavelength, double focal, double diameter);

// |U(z)|^2 at each of `zs` (all positive). `threads` share the table and
// the sums; progress is told on the caller's thread while they work (the
// table is the first half, the sums the second).
FocusCurve OnAxis(const std::vector<Pinhole>& pinholes, double wavelength, const std::vector<double>& zs,
                  int threads = 1, const Progress& progress = {});

// The curve drawn as an RGB PNG: the intensity against z, with a mark at
// `focal`.
std::vector<unsigned char> PlotPng(const FocusCurve& curve, double focal, int width = 800, int height = 400);

}  // namespace halvex::sieve
