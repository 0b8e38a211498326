#include "sieve/focus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <complex>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <thread>

#include "platform/png.h"

namespace halvex::sieve {

namespace {

constexpr double kPi = std::numbers::pi;
// Table steps per turn of the phase at the nearest distance.
constexpr double kStepsPerTurn = 32;

// Adds the disc's area to the table over the u it covers: the density
// dA/du at each step's middle, times the step, then scaled so that the disc
// adds exactly pi a^2.
void Spread(const Pinhole& p, double du, std::vector<double>& table) {
  const double rho = std::hypot(p.x, p.y), a = p.d / 2;
  if (!(a > 0)) return;
  const double u0 = rho > a ? (rho - a) * (rho - a) : 0, u1 = (rho + a) * (rho + a);
  const auto first = static_cast<std::size_t>(u0 / du);
  const auto last = std::min(static_cast<std::size_t>(u1 / du), table.size() - 1);
  double sum = 0;
  const std::size_t from = first;
  thread_local std::vector<double> parts;
  parts.assign(last - first + 1, 0);
  for (std::size_t b = first; b <= last; ++b) {
    const double lo = std::max(u0, static_cast<double>(b) * du), hi = std::min(u1, static_cast<double>(b + 1) * du);
    if (hi <= lo) continue;
    const double u = (lo + hi) / 2, s = std::sqrt(u);
    double density;
    if (rho == 0 || s == 0) {
      density = s < a ? kPi : 0;
    } else {
      const double c = std::clamp((u + rho * rho - a * a) / (2 * rho * s), -1.0, 1.0);
      density = std::acos(c);
    }
    parts[b - from] = density * (hi - lo);
    sum += parts[b - from];
  }
  if (!(sum > 0)) return;
  const double scale = kPi * a * a / sum;
  for (std::size_t b = first; b <= last; ++b) table[b] += parts[b - from] * scale;
}

// Runs work(k, done) for k below `parts`, each on a thread of its own; the
// work adds to `done` as it goes. Meanwhile the caller tells `progress`
// from + span * done / total every tenth of a second, and once at the end.
template <class Work>
void OnThreads(std::size_t parts, std::size_t total, const Progress& progress, double from, double span, Work work) {
  std::atomic<std::size_t> done{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t running = parts;
  {
    std::vector<std::jthread> workers;
    for (std::size_t k = 0; k < parts; ++k) {
      workers.emplace_back([&, k] {
        work(k, done);
        const std::lock_guard lock(mutex);
        --running;
        finished.notify_one();
      });
    }
    if (progress) {
      std::unique_lock lock(mutex);
      while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
        lock.unlock();
        progress(from + span * static_cast<double>(done.load(std::memory_order_relaxed)) /
                            static_cast<double>(std::max<std::size_t>(total, 1)));
        lock.lock();
      }
    }
  }
  if (progress) progress(from + span);
}

}  // namespace

double DepthOfFocus(double wavelength, double focal, double diameter) {
  return 2 * wavelength * (focal / diameter) * (focal / diameter);
}

FocusCurve OnAxis(const std::vector<Pinhole>& pinholes, double wavelength, const std::vector<double>& zs,
                  int threads, const Progress& progress) {
  FocusCurve curve;
  curve.z = zs;
  curve.intensity.assign(zs.size(), 0);
  if (zs.empty() || pinholes.empty()) return curve;
  double reach = 0;
  for (const Pinhole& p : pinholes) reach = std::max(reach, std::hypot(p.x, p.y) + p.d / 2);
  const double nearest = *std::min_element(zs.begin(), zs.end());
  // One turn of the phase pi u / (lambda z) takes 2 lambda z of u.
  const double du = 2 * wavelength * nearest / kStepsPerTurn;
  const auto steps = static_cast<std::size_t>(reach * reach / du) + 2;

  const std::size_t parts = static_cast<std::size_t>(std::clamp(threads, 1, 64));
  std::vector<std::vector<double>> tables(parts, std::vector<double>(steps, 0));
  OnThreads(parts, pinholes.size(), progress, 0, 0.5, [&](std::size_t k, std::atomic<std::size_t>& done) {
    const std::size_t n = pinholes.size(), from = n * k / parts, to = n * (k + 1) / parts;
    for (std::size_t i = from; i < to; ++i) {
      Spread(pinholes[i], du, tables[k]);
      if ((i - from) % 4096 == 4095) done.fetch_add(4096, std::memory_order_relaxed);
    }
  });
  for (std::size_t k = 1; k < parts; ++k)
    for (std::size_t b = 0; b < steps; ++b) tables[0][b] += tables[k][b];
  const std::vector<double>& table = tables[0];

  std::vector<double> raw(zs.size());
  OnThreads(parts, zs.size(), progress, 0.5, 0.5, [&](std::size_t k, std::atomic<std::size_t>& done) {
    for (std::size_t j = zs.size() * k / parts; j < zs.size() * (k + 1) / parts; ++j) {
      // Each step's path r = sqrt(z^2 + u): the phase k (r - z), the
      // amplitude 1 / (lambda r) and the obliquity z / r.
      const double z = zs[j], wave = 2 * kPi / wavelength;
      std::complex<double> sum = 0;
      for (std::size_t b = 0; b < steps; ++b) {
        if (table[b] == 0) continue;
        const double u = (static_cast<double>(b) + 0.5) * du, r = std::sqrt(z * z + u);
        sum += std::polar(table[b] * z / (r * r * wavelength), wave * (u / (r + z)));
      }
      raw[j] = std::norm(sum);
      done.fetch_add(1, std::memory_order_relaxed);
    }
  });
  const auto top = std::max_element(raw.begin(), raw.end());
  curve.dPeakRaw = *top;
  curve.dPeakZ = zs[static_cast<std::size_t>(top - raw.begin())];
  for (std::size_t j = 0; j < raw.size(); ++j) curve.intensity[j] = curve.dPeakRaw > 0 ? raw[j] / curve.dPeakRaw : 0;
  return curve;
}

std::vector<unsigned char> PlotPng(const FocusCurve& curve, double focal, int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 255);
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    px[0] = r;
    px[1] = g;
    px[2] = b;
  };
  const int left = 40, right = width - 20, top = 20, bottom = height - 30;
  for (int x = left; x <= right; ++x) put(x, bottom, 0, 0, 0), put(x, top, 160, 160, 160);
  for (int y = top; y <= bottom; ++y) put(left, y, 0, 0, 0), put(right, y, 160, 160, 160);
  std::vector<unsigned char> png;
  if (curve.z.size() < 2) {
    EncodePng(width, height, 3, rgb.data(), png);
    return png;
  }
  const double z0 = curve.z.front(), z1 = curve.z.back();
  auto xOf = [&](double z) { return left + static_cast<int>(std::lround((z - z0) / (z1 - z0) * (right - left))); };
  auto yOf = [&](double v) { return bottom - static_cast<int>(std::lround(v * (bottom - top))); };
  // The focal length as a red line, tenths of the peak as grey ticks.
  for (int y = top; y <= bottom; ++y) put(xOf(focal), y, 220, 40, 40);
  for (int t = 1; t < 10; ++t)
    for (int x = left - 4; x < left; ++x) put(x, yOf(t / 10.0), 0, 0, 0);
  for (std::size_t j = 1; j < curve.z.size(); ++j) {
    const int xa = xOf(curve.z[j - 1]), xb = xOf(curve.z[j]);
    const int ya = yOf(curve.intensity[j - 1]), yb = yOf(curve.intensity[j]);
    const int steps = std::max({std::abs(xb - xa), std::abs(yb - ya), 1});
    for (int s = 0; s <= steps; ++s) {
      const int x = xa + (xb - xa) * s / steps, y = ya + (yb - ya) * s / steps;
      put(x, y, 20, 60, 200);
      put(x, y + 1, 20, 60, 200);
    }
  }
  EncodePng(width, height, 3, rgb.data(), png);
  return png;
}

}  // namespace halvex::sieve
