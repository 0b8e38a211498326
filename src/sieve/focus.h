// The on-axis intensity of a sieve by the Rayleigh-Sommerfeld sum. On the
// axis only the distance s from it enters, so every pinhole is spread over a
// table of u = s^2 (a disc of radius a at distance rho covers dA/du =
// acos((u + rho^2 - a^2) / (2 rho s)) of it), and each distance z sums the
// table: U(z) = sum A(u) z / (lambda r^2) exp(i k (r - z)), r^2 = z^2 + u.
// Table and sums are made on threads.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/error.h"
#include "sieve/design.h"

namespace halvex::sieve {

// What a sieve's aperture gives, from the pinholes placed: the diameter D
// across the outermost pinhole edge (twice its distance from the axis), the
// depth of focus 2 lambda (f / D)^2 and the focal spot 1.22 lambda f / D.
// Pinholes of no size do not count; all zero without a pinhole. Lengths in um.
struct ApertureFigures {
  double dDiameter = 0;
  double dDepthOfFocus = 0;
  double dFocalSpot = 0;
};
ApertureFigures FiguresOf(const std::vector<Pinhole>& pinholes, double wavelength, double focal);
// The same from how far the pinholes reach from the centre.
ApertureFigures FiguresOfReach(double reach, double wavelength, double focal);

// Depth of focus of an aperture of diameter D: 2 lambda (f / D)^2.
double DepthOfFocus(double wavelength, double focal, double diameter);

struct FocusCurve {
  std::vector<double> z;          // um
  std::vector<double> intensity;  // relative to the highest
  double dPeakZ = 0;
  double dPeakRaw = 0;  // the highest |U|^2, unnormalised (for comparing sieves)
  int nTableThreads = 0;        // threads that spread the pinholes, each over a table of its own
  std::size_t nTableBytes = 0;  // bytes one table takes
};

struct FocusOptions {
  int nThreads = 1;  // 1 to 64, for the table and for the sums
  // Bytes the tables may take together. Each table thread has a table of
  // its own, so fewer of them than nThreads run when theirs would not fit.
  std::size_t nMaxTableBytes = static_cast<std::size_t>(-1);
  // Asked on the caller's thread while the work runs; true stops it.
  std::function<bool()> shouldStop;
};

// Bytes one table takes for these pinholes and distances (saturating at the
// largest size_t): a step for each 1/32 turn of the phase at the nearest
// distance, out to the farthest pinhole edge.
std::size_t FocusTableBytes(const std::vector<Pinhole>& pinholes, double wavelength, const std::vector<double>& zs);

// |U(z)|^2 at each of `zs` (all positive and finite) of the pinholes (all
// finite) into `out`; all zero without pinholes. Progress is told on the
// caller's thread while the threads work (the table is the first half, the
// sums the second), up to 1 when done. Fails, with `out` empty, with
// FocusTableTooLarge when one table does not fit nMaxTableBytes,
// WorkStopped when shouldStop said so, NoMemory when memory runs out, or
// WorkerFailed (the progress callback's exceptions come back so as well).
[[nodiscard]] Error OnAxis(const std::vector<Pinhole>& pinholes, double wavelength, const std::vector<double>& zs,
                           const FocusOptions& options, FocusCurve& out, const Progress& progress = {});

// The open area of an aperture binned over u = s^2, s the distance from the
// axis: bin b holds the area whose u lies in [b dStep, (b + 1) dStep). On
// the axis the field depends on nothing else, so pinholes and the white
// pixels of tiles alike come down to one.
struct ApertureTable {
  double dStep = 0;          // um^2 of u a bin
  double dReach = 0;         // um from the axis to the farthest open point
  std::vector<double> area;  // um^2 a bin
};

// The step of a table for distances zs: a 1/32 turn of the phase at the
// nearest. Bins out to `reach` at that step, as a double (it may pass any
// size_t): floor(reach^2 / step) + 2.
double TableStep(double wavelength, const std::vector<double>& zs);
double TableBins(double reach, double step);

// Pinholes handed on in chunks, in their order; a visit's error ends the pass
// with it.
using PinholeVisit = std::function<Error(const std::vector<Pinhole>& chunk)>;
using PinholePass = std::function<Error(const PinholeVisit& visit)>;

// The same over pinholes that come in chunks (a list read in pieces): the
// pass is made once, and `count` and `reach` (how far from the axis the
// farthest pinhole edge lies) are what a first pass found. The tables are
// as large as for the pinholes at once; the pinholes held are a chunk's.
[[nodiscard]] Error OnAxisInChunks(const PinholePass& pass, std::size_t count, double reach, double wavelength,
                                   const std::vector<double>& zs, const FocusOptions& options, FocusCurve& out,
                                   const Progress& progress = {});

// The table of the pinholes a pass hands on (count and reach as in
// OnAxisInChunks), at the step for zs, made on threads. Progress runs from 0
// to 1. The same failures as OnAxis, `out` left empty.
[[nodiscard]] Error ApertureTableOf(const PinholePass& pass, std::size_t count, double reach, double wavelength,
                                    const std::vector<double>& zs, const FocusOptions& options, ApertureTable& out,
                                    const Progress& progress = {});

// |U(z)|^2 of the table's aperture at each of zs, relative to the light
// falling on it (a plane wave of unit intensity): the curve's dPeakRaw is
// then the focal intensity over the incident one. The sums are made on
// threads; a distance nearer than the table's step was made for is summed
// all the same, less exactly. WorkStopped, NoMemory or WorkerFailed, with
// `out` empty.
[[nodiscard]] Error OnAxisOfTable(const ApertureTable& table, double wavelength, const std::vector<double>& zs,
                                  const FocusOptions& options, FocusCurve& out, const Progress& progress = {});

// The curve drawn as an RGB PNG of width x height pixels: the intensity
// against z, with a mark at `focal`. False, with `png` empty, when the
// encoder fails.
[[nodiscard]] bool PlotPng(const FocusCurve& curve, double focal, std::vector<unsigned char>& png, int width = 800,
                           int height = 400);

}  // namespace halvex::sieve
