#include "review/response.h"

#include "job/catalogue.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>

namespace aurelith {
namespace {

using Complex = std::complex<double>;

constexpr std::uint64_t kRiaa = flagsOf({"PA1"});

// z^-1 on the unit circle at hz.
Complex delayAt(double hz, double rate) {
    return std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
}

// One first-order section of a curve: y = a x + k v, v[n] = g x[n] + p x[n-1] + c v[n-1].
Complex section(double a, double k, double g, double p, double c, Complex z1) {
    return a + k * (g + p * z1) / (1.0 - c * z1);
}

// Curve A1 as tabled at 44.1 kHz: the 50 Hz bass shelf (k 8.97), then the 75 us low-pass (a 0.1, k 0.9).
Complex riaaDesign(double hz) {
    const Complex z1 = delayAt(hz, 44100.0);
    return section(1.0, 8.97, 0.00364458097272, 0.00364458097272, 0.992901461374, z1) *
           section(0.1, 0.9, 0.132200687568, 0.132200687568, 0.735615485114, z1);
}

// The rumble section as tabled at 44.1 kHz.
Complex rumbleDesign(double hz) {
    const Complex z1 = delayAt(hz, 44100.0);
    const double b0 = 0.998309130025;
    const double b1 = -1.99661826005;
    return (b0 + b1 * z1 + b0 * z1 * z1) / (1.0 - 1.9966146022 * z1 + 0.996621917895 * z1 * z1);
}

double decibels(Complex h) {
    return 20.0 * std::log10(std::abs(h));
}

double degrees(double radians) {
    return radians * 180.0 / std::numbers::pi;
}

// The point nearest hz.
const ResponsePoint& nearest(const ResponseCurve& curve, double hz) {
    const ResponsePoint* best = &curve.points.front();
    for (const ResponsePoint& p : curve.points) {
        if (std::abs(std::log(p.frequency / hz)) < std::abs(std::log(best->frequency / hz))) {
            best = &p;
        }
    }
    return *best;
}

ResponseCurve measured(const PreferenceSettings& settings, std::uint64_t first, std::uint64_t second,
                       double rate) {
    ResponseCurve curve;
    std::string error;
    EXPECT_TRUE(measureResponse(settings, first, second, rate, curve, error)) << error;
    return curve;
}

TEST(Response, CurveA1ThroughTheEngineIsTheTabledDesign) {
    // The pop/click, disc echo, LP distortion, gain ranging and balance stages are never part of a
    // measurement. Of the chain's filters only the curve stays: Kestrin ONE would fold half the left bass
    // into the right channel, and rumble and hum filters would add their own responses.
    PreferenceSettings settings;
    settings.useKestrinOne = false;
    settings.useRumbleFilter = false;
    settings.useHumFilter = false;
    const ResponseCurve curve = measured(settings, kRiaa, kFlagNone, 44100.0);
    EXPECT_EQ(curve.title, "PA1");
    EXPECT_EQ(curve.rate, 44100.0);
    for (double hz : {20.0, 1000.0, 10000.0}) {
        const ResponsePoint& p = nearest(curve, hz);
        ASSERT_NEAR(p.frequency, hz, hz * 0.02);
        const Complex design = riaaDesign(p.frequency);
        EXPECT_NEAR(p.magnitudeDb, decibels(design), 0.01) << p.frequency;
        // A causal curve keeps its own phase once the impulse's position is taken out.
        EXPECT_NEAR(p.phaseDegrees, degrees(std::arg(design)), 0.05) << p.frequency;
        const double step = 0.01;
        const double slope = std::arg(riaaDesign(p.frequency + step) / riaaDesign(p.frequency - step)) /
                             (2.0 * std::numbers::pi * 2.0 * step);
        EXPECT_NEAR(p.groupDelayMs, -slope * 1000.0, 1e-3) << p.frequency;
    }
}

TEST(Response, RumbleFilterIsZeroPhaseHighPass) {
    // Default preferences: pop/click removal is on and must not take the impulse for a click.
    PreferenceSettings on;
    PreferenceSettings off;
    off.useRumbleFilter = false;
    const ResponseCurve with = measured(on, kRiaa, kFlagNone, 44100.0);
    const ResponseCurve without = measured(off, kRiaa, kFlagNone, 44100.0);
    ASSERT_EQ(with.points.size(), without.points.size());
    for (std::size_t i = 0; i < with.points.size(); ++i) {
        const ResponsePoint& a = with.points[i];
        const ResponsePoint& b = without.points[i];
        if (a.frequency > 20000.0 || a.magnitudeDb < -60.0) {
            continue;
        }
        const double gain = a.magnitudeDb - b.magnitudeDb;
        // Run forwards and backwards, the section's magnitude counts twice and its phase not at all.
        EXPECT_NEAR(gain, 2.0 * decibels(rumbleDesign(a.frequency)), 0.01) << a.frequency;
        EXPECT_NEAR(std::remainder(a.phaseDegrees - b.phaseDegrees, 360.0), 0.0, 0.5) << a.frequency;
        EXPECT_NEAR(a.groupDelayMs - b.groupDelayMs, 0.0, 0.01) << a.frequency;
    }
    EXPECT_LT(with.points.front().magnitudeDb - without.points.front().magnitudeDb, -15.0);
}

TEST(Response, NoneReadsFlatAndItsCsvHoldsEveryPoint) {
    const ResponseCurve curve = measured(PreferenceSettings{}, kFlagNone, kFlagNone, 48000.0);
    ASSERT_FALSE(curve.points.empty());
    EXPECT_NEAR(curve.points.front().frequency, 10.0, 0.1);
    EXPECT_LT(curve.points.back().frequency, 24000.0);
    EXPECT_GT(curve.points.back().frequency, 23000.0);
    for (const ResponsePoint& p : curve.points) {
        EXPECT_NEAR(p.magnitudeDb, 0.0, 1e-4);
        EXPECT_NEAR(p.phaseDegrees, 0.0, 1e-3);
        EXPECT_NEAR(p.groupDelayMs, 0.0, 1e-6);
    }
    for (double low = 10.0; 2.0 * low < 24000.0; low *= 2.0) {
        int inOctave = 0;
        for (const ResponsePoint& p : curve.points) {
            inOctave += p.frequency >= low && p.frequency < 2.0 * low;
        }
        EXPECT_GE(inOctave, 20) << low;
    }

    std::istringstream csv(responseCsv(curve));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "frequency_hz,magnitude_db,phase_degrees");
    std::size_t rows = 0;
    while (std::getline(csv, line)) {
        double hz = 0.0;
        double db = 0.0;
        double phase = 0.0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &hz, &db, &phase), 3) << line;
        EXPECT_NEAR(hz, curve.points[rows].frequency, curve.points[rows].frequency * 1e-6);
        ++rows;
    }
    EXPECT_EQ(rows, curve.points.size());
}

TEST(Response, ChainsTheEngineCannotRunAreRefusedWithAReason) {
    struct Case {
        std::uint64_t first;
        std::uint64_t second;
        double rate;
        const char* reason;
    };
    const Case cases[] = {
        {0x3, kFlagNone, 44100.0, "Unknown enhancement flag 0x3."},
        {kRiaa, std::uint64_t{1} << 60, 44100.0, "Unknown enhancement flag 0x1000000000000000."},
        {kRiaa, kFlagNone, 12345.0, "PA1 cannot run at 12345 Hz."},
        {kFlagNone, flagsOf({"RF"}), 12345.0, "RF cannot run at 12345 Hz."},
        {flagsOf({"OV51"}), flagsOf({"RF"}), 44100.0,
         "RF takes stereo and cannot follow the 6 channels of OV51."},
        {flagsOf({"CD4"}), kFlagNone, 96000.0,
         "CD4 decodes the carrier of a CD-4 capture and has no response to measure."},
    };
    for (const Case& c : cases) {
        ResponseCurve curve;
        std::string error;
        EXPECT_FALSE(measureResponse(PreferenceSettings{}, c.first, c.second, c.rate, curve, error));
        EXPECT_EQ(error, c.reason);
    }
}

} // namespace
} // namespace aurelith
