// A photon sieve designed from its optics: Fresnel zones of a wavelength and a
// focal length, pinholes on the open (or the opaque) zones as wide as a ratio
// of the local zone width, as many as an open-area fraction asks, weighted
// across the radius, set on rings or at random with a gap, within the limits
// of the writer. Lengths in micrometres; the sieve is centred on (0, 0).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace halvex::sieve {

enum class Placement { Rings, Random };
enum class Apodisation { Uniform, Gaussian, Hann };
enum class BelowLimit { Drop, Clamp };

struct DesignParams {
  double dWavelength = 0;  // um
  double dFocal = 0;       // um
  int nZones = 0;          // zones counted out from the centre (0: from dDiameter)
  double dDiameter = 0;    // um, the sieve's outer diameter when nZones is 0
  bool bOpaqueZones = false;  // pinholes on the even zones instead of the odd
  double dRatio = 1.5;        // pinhole diameter / local zone width
  double dDensity = 0.5;      // open-area fraction of each zone, before weighting
  Placement placement = Placement::Rings;
  std::uint64_t nSeed = 1;
  Apodisation apodisation = Apodisation::Uniform;
  double dGaussianSigma = 0.5;  // of the radius, for Gaussian weighting
  double dMinDiameter = 0;      // um: the writer's smallest pinhole
  double dMinGap = 0;           // um: the least clearance between two pinholes
  BelowLimit belowLimit = BelowLimit::Drop;
  // A design that fails its gap check is kept (and flagged in the Sieve)
  // instead of refused.
  bool bKeepFailed = false;
};

struct Pinhole {
  double x, y, d;  // centre and diameter, um
};

// How far from the axis the pinhole's edge reaches.
inline double EdgeFromAxis(const Pinhole& p) { return std::hypot(p.x, p.y) + p.d / 2; }

struct ZoneReport {
  int n = 0;             // zone number, 1 at the centre
  double r0 = 0, r1 = 0;  // inner and outer radius
  double d = 0;          // pinhole diameter used (0: dropped)
  long long nAsked = 0;     // pinholes the zone asks for
  long long nPinholes = 0;  // pinholes placed: fewer than asked where the gap or the zone left no room
  bool bDropped = false, bClamped = false;
};

// What became of the pinhole on the axis: none (zone 1 carries none, or the
// density asks for none there), kept as the ratio makes it, or clamped to
// zone 1 (a disc ratio x r1 wide reaches past zone 1 from a ratio of 2).
enum class Central { None, Kept, Clamped };

struct Sieve {
  std::vector<Pinhole> pinholes;
  std::vector<ZoneReport> zones;  // the zones that carry pinholes
  int nZones = 0;                 // zones of the design, carrying or not
  double dOuterRadius = 0;        // of the last zone
  long long nDropped = 0, nClamped = 0;  // zones below the diameter limit
  long long nRejected = 0;              // random draws refused for their gap
  long long nAsked = 0;                 // the zones' nAsked together: pinholes.size() at most
  Central central = Central::None;
  double dCentralDiameter = 0;  // um, 0 without a central pinhole
  // The gap check of the pinholes as written: the least edge-to-edge gap
  // found between a pinhole and those placed before it within the gap and
  // its own diameter of it (INFINITY: none that near), and whether any two
  // come closer than the gap (the first such pair by their numbers in the
  // design, from 1).
  double dLeastGap = INFINITY;
  bool bGapFailed = false;
  long long nCloseFirst = 0, nCloseSecond = 0;
};

// Writing a length to `decimals` decimals (fixed notation, as
// CircleListText does) and reading it back: the number a reader of the list
// gets.
double AsWritten(double v, int decimals);

// Bytes a pinhole costs at the most from its placing to the text of the
// list: its record, and beside it the larger of the random draws' grid, the
// gap check's cells and its line of text. Measured as the peak resident size
// over the count of designs of ten million pinholes 40 mm across: 51 bytes
// on rings and 71 at random. Charged as 56 and 76, with room for the longer
// lines of larger sieves (a character more a coordinate at ten times the
// size).
std::size_t BytesPerPinhole(Placement placement);

struct DesignLimits {
  // Bytes the design may take: BytesPerPinhole for each pinhole the zones
  // ask for, and its zone records.
  std::size_t nMaxBytes = static_cast<std::size_t>(-1);
  // Asked before each zone, on the caller's thread; true stops the design.
  std::function<bool()> shouldStop;
};

// r_n^2 = n lambda f + (n lambda / 2)^2.
double ZoneRadius(int n, double wavelength, double focal);
// Zones whose outer radius is within the diameter's half.
int ZonesFor(double diameter, double wavelength, double focal);
// The weight of the density at relative radius rho (0 centre, 1 edge).
double Weight(Apodisation a, double rho, double sigma);

// Told the fraction of the work done (0 to 1, never falling), on the
// caller's thread.
using Progress = std::function<void(double done)>;

// The design, into out.pinholes. The pinholes each zone asks for are
// counted before any is placed, and the memory they need is held to the
// limits. Each pinhole is taken as the list writes it (centre to 1 nm,
// radius to 0.1 nm, rounded up where the writer's least diameter asks) and
// then checked: its centre within its zone, and no closer than the gap to
// the pinholes placed before it in its zone and the neighbouring zones.
// Random draws that fail are drawn again (a zone stops after 30 failures in
// a row); a ring's pinholes that fail are left out, the others keep their
// places, so a ring that comes near its neighbours is thinned. The zone
// 1 pinhole sits on the axis, ratio x r1 wide but no wider than zone 1.
// Fails, leaving `out` empty, with SieveParamsInvalid when the optics or
// limits are unsound (the field named in sField), SieveTooLarge when the
// pinholes would not fit the memory bound, SieveNoPinholes when no zone asks
// for one, PinholesTooClose (the first pair's numbers in the design, from 1,
// the gap and the least gap) when the gap check fails and the params do not
// keep a failed design, WorkStopped when the limits' shouldStop said so,
// NoMemory when memory runs out all the same (or the progress callback
// throws std::bad_alloc; WorkerFailed for anything else it throws). Progress
// is told before each zone: Fresnel zones have equal areas, so at an even
// density they carry about equal work.
[[nodiscard]] Error Design(const DesignParams& p, Sieve& out, const Progress& progress = {},
                           const DesignLimits& limits = {});

// Handed each zone's pinholes once the zone is placed, in the design's
// order; an error ends the design with it.
using ZoneSink = std::function<Error(const ZoneReport& zone, const std::vector<Pinhole>& pinholes)>;

// The same design, pinholes for pinholes, handed to `sink` zone by zone and
// not kept (out.pinholes stays empty): memory is that of the zones held for
// the gap test, the zone being placed and the ones it may come near, and the
// limits' bound is checked for those before each zone.
[[nodiscard]] Error DesignByZones(const DesignParams& p, Sieve& out, const ZoneSink& sink, const Progress& progress = {},
                                  const DesignLimits& limits = {});

// For tests of the gap check: with `on`, every pinhole is placed where its
// ring or draw puts it, whatever the gap (the check then finds the pairs
// that come too close). Off by default.
void PlaceWithoutGapForTest(bool on);

// Whether any two pinholes come closer than `gap` (edge to edge), checked on
// a grid of cells as wide as the widest pinhole plus the gap.
bool AnyTooClose(const std::vector<Pinhole>& pinholes, double gap, std::size_t* first = nullptr,
                 std::size_t* second = nullptr);

// How far from the centre the sieve reaches: its last zone, or a pinhole
// beyond it.
double Reach(const Sieve& s);

// "x y r" lines, radius = d / 2: centres to 1 nm, radii to 0.1 nm.
std::string CircleListText(const std::vector<Pinhole>& pinholes);

// The two lines of the tiler's settings: a square layout holding the sieve
// (its last zone and every pinhole) with `border` um to spare, centred by the
// offsets; `pixel` um a pixel.
std::string SettingsText(const Sieve& s, double pixel, int tile, int margin, int blockX, int blockY, double border);
// The same for a sieve that reaches `reach` um from the centre.
std::string SettingsText(double reach, double pixel, int tile, int margin, int blockX, int blockY, double border);

}  // namespace halvex::sieve
