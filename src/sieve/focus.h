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
// depth of focus 2 lambda (f / D)^2 and the focal spot 1.22 lambda f / D
// (the dark ring of a uniformly lit lens of that diameter; a sieve's own
// spot is FocalSpotOf's). The zones out to the outermost open edge, N =
// (D / 2)^2 / (lambda f), set the usable bandwidth: the focal length moves
// with the wavelength, f lambda constant, and the focus holds while it moves
// less than about its depth of focus, Delta lambda / lambda about 1 / N.
// Pinholes of no size do not count; all zero without a pinhole. Lengths in um.
struct ApertureFigures {
  double dDiameter = 0;
  double dDepthOfFocus = 0;
  double dFocalSpot = 0;
  double dZones = 0;      // N, a real number
  double dBandwidth = 0;  // Delta lambda / lambda, 1 / N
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
// Threads that spread the pinholes over tables of `bins` each, within the
// options' thread count and byte bound: 0 when one table does not fit.
int TableThreads(double bins, const FocusOptions& options);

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

// Spreads the pinholes over the table (of a step already set), growing it
// out to their reach, on the caller's thread: for a sieve handed on zone by
// zone. False, the table as it was, when it would pass `maxBins` bins.
bool AddPinholes(const std::vector<Pinhole>& pinholes, ApertureTable& table, std::size_t maxBins);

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
// The same on the absolute scale, with a reference curve (an ideal zone
// plate's) behind it in grey: the top of the axis is the higher of the two
// peaks' |U|^2, the ticks tenths of it, so that the sieve's curve stands as
// high as its focus is bright against the reference's.
[[nodiscard]] bool PlotPng(const FocusCurve& curve, const FocusCurve& reference, double focal,
                           std::vector<unsigned char>& png, int width = 800, int height = 400);

// --- Figures of the focus, from a table -------------------------------------
//
// Everything below works from an ApertureTable alone, whatever made it
// (pinholes, the pixels of tiles, a zone plate), and gives intensities in
// absolute units: |U|^2 over the intensity of the plane wave falling on the
// aperture, and powers in um^2 of that intensity (the power falling on an
// area A is A).

// The sum of the table's areas: the open area, um^2. It is also the power
// that passes the aperture, and so the power that crosses every plane
// behind it, the focal plane too.
double OpenArea(const ApertureTable& table);

// The table with every `factor` neighbouring bins made one, factor =
// floor(step / table.dStep) (at least 1): the table for distances farther
// than those it was made for, its sums as many times shorter.
ApertureTable Rebinned(const ApertureTable& table, double step);

// The table of an ideal binary zone plate of focal length `focal`: the odd
// zones open, r_n^2 = n lambda f + (n lambda / 2)^2, out to `reach` (a zone
// cut there open up to it), at `step` um^2 a bin. Exact: an annulus covers
// dA/du = pi. Empty when reach or step is not positive, or the bins would
// pass `maxBins`.
ApertureTable ZonePlateTable(double reach, double wavelength, double focal, double step, double maxBins);

// |U(z)|^2 of the table at one distance, on the calling thread: the sum
// OnAxisOfTable makes for each of its distances.
double OnAxisIntensity(const ApertureTable& table, double wavelength, double z);

// J0, the Bessel function of the first kind of order 0, by the polynomials
// of Abramowitz and Stegun 9.4.1 and 9.4.3 (within 1e-7).
double BesselJ0(double x);

// |U|^2 in the plane at distance z, rho um from the axis, of the aperture's
// rotational average: the azimuthal mean of its transmission (the m = 0
// order of its expansion in exp(i m phi)), summed over the table,
//   U(rho) = sum A_b z / (i lambda R_b^2) exp(i k R_b) J0(k s_b rho / R_b),
//   R_b^2 = z^2 + u_b + rho^2,
// the Rayleigh-Sommerfeld kernel with its distance expanded to first order
// in s rho / R (the next term is below 1e-4 lambda for a spot a few
// hundred wavelengths across at f / D above 5). On the axis it is exact, the
// on-axis sum. It leaves out the orders m != 0: the light that pinholes
// scatter off the rotational average. Pinholes on rings of n scatter only
// into orders that are multiples of n, rings far from the axis; pinholes
// placed at random scatter into every order, a speckled haze over the whole
// focal plane, which the profile does not hold.
double FocalPlaneIntensity(const ApertureTable& table, double wavelength, double z, double rho);

// The highest |U(z)|^2 for z in [from, to]: `points` (at least 3) samples,
// the best of them refined by golden section between its neighbours.
struct AxialPeak {
  double dZ = 0;          // um
  double dIntensity = 0;  // |U|^2 over the incident intensity
};
AxialPeak PeakBetween(const ApertureTable& table, double wavelength, double from, double to, int points);

// The focal spot at distance z, of the rotational average (see
// FocalPlaneIntensity): the profile sampled at 1/32 of the estimate
// 1.22 lambda z / D (D twice the table's reach) out to beyond twice its
// first dark ring, and the figures of it. The dark ring is the profile's
// first minimum, refined between samples; the spot's radius is that ring's.
// Encircled powers are integrated over the profile (trapezoids, the partial
// step to the radius interpolated).
struct FocalSpot {
  double dZ = 0;                  // um
  std::vector<double> rho;        // um from the axis
  std::vector<double> intensity;  // |U|^2 over the incident intensity
  double dPeak = 0;               // |U|^2 on the axis
  double dFwhm = 0;               // um, full width at half the axis's intensity
  double dDarkRing = 0;           // um, radius of the first minimum; 0 when none within the profile
  double dDarkRingLevel = 0;      // intensity there over the peak
  double dPower1 = 0, dPower2 = 0;  // um^2: power within 1 and 2 dark-ring radii
  double dSideLobe = 0;             // strongest maximum past the dark ring, over the peak
  double dSideLobeRadius = 0;       // um, where it is
};
// WorkStopped, NoMemory or WorkerFailed, `out` empty; all zero for an empty
// table.
[[nodiscard]] Error FocalSpotOf(const ApertureTable& table, double wavelength, double z, const FocusOptions& options,
                                FocalSpot& out);

// The figures of an aperture's focus: its on-axis peak within [from, to],
// the spot there, and the powers against the aperture's.
struct FocusFigures {
  AxialPeak peak;
  FocalSpot spot;
  double dApertureArea = 0;  // pi reach^2: the light falling on the aperture disc, um^2
  double dOpenArea = 0;      // the light passing it, and so reaching the focal plane
  // The share of the passing light that the rotational average leaves out
  // (its power is sum A_b^2 / (pi du), that of the averaged transmission):
  // scattered off the axis, mostly far from the spot.
  double dScattered = 0;
  double dEfficiency = 0;  // spot.dPower1 / dApertureArea
  double dOfPassing = 0;   // spot.dPower1 / dOpenArea
};
// The peak is found from `points` samples (PeakBetween). Errors as
// FocalSpotOf's, `out` empty.
[[nodiscard]] Error FocusFiguresOf(const ApertureTable& table, double wavelength, double from, double to, int points,
                                   const FocusOptions& options, FocusFigures& out);

// Unwanted foci on the axis. A zone plate focuses at f / m too (odd m; a
// sieve's pinholes, wider than their zones, bring even m), each of depth
// DOF / m^2: in q = 1 / z they lie m / f apart, each as wide as the main
// focus, about w = DOF / f^2 = 2 lambda / D^2 (a lens's axial main lobe is
// 8 w from zero to zero, 3.5 w at half its height). The scan samples q
// uniformly from 1 / (to f) to 1 / (from f) at w / 2, finds the local maxima, and
// refines the ones it keeps by golden section. A focus near f / m (m = 2 to
// 5) is named so: within 3 w of m / f, or of where the zones' outer edge
// moves it (the order m of zone n meets at z = f / m - n lambda (m^2 - 1) /
// (4 m)). The main focus and its axial side lobes, within 12 w of the main
// peak, are not counted. When points x bins would pass dMaxTerms, or the
// points' memory nMaxBytes, only the windows around f / m are scanned
// (bWindowed), at a coarser step if need be.
struct FociScanOptions {
  double dFrom = 1.0 / 6;   // of f, the nearest distance
  double dTo = 1.5;         // of f, the farthest
  double dThreshold = 0.05;  // of the main peak: foci at or above it warn
  double dMaxTerms = 1.5e8;
  std::size_t nMaxBytes = std::size_t{64} << 20;
};
struct AxialFocus {
  double dZ = 0;          // um
  double dIntensity = 0;  // |U|^2 over the incident intensity
  double dRelative = 0;   // over the main peak's
  int nOrder = 0;         // m when near f / m, 0 otherwise
  bool bAbove = false;    // at or above the threshold
};
struct FociScan {
  double dFrom = 0, dTo = 0;  // um, the distances scanned
  std::size_t nPoints = 0;
  double dStepOfWidth = 0;  // the step in q over w
  bool bWindowed = false;
  std::vector<AxialFocus> foci;  // by z, the named and those at or above the threshold
  bool bWarning = false;         // any at or above the threshold
};
// The step of a table fine enough for the scan: 1/16 turn of the phase at
// its nearest distance, TableStep for twice that distance.
double ScanTableStep(double wavelength, double focal, const FociScanOptions& scan);
// The table must be of ScanTableStep or finer (a finer one is rebinned to
// it); `main` is the main focus. WorkStopped, NoMemory or
// WorkerFailed, `out` empty. Progress runs from 0 to 1.
[[nodiscard]] Error ScanFoci(const ApertureTable& table, double wavelength, double focal, const AxialPeak& main,
                             const FociScanOptions& scan, const FocusOptions& options, FociScan& out,
                             const Progress& progress = {});

}  // namespace halvex::sieve
