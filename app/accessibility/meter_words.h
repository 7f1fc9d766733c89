// What the tuning meter says to a listener: short words from the precise
// reading, direction first ("flat 12", "sharp 3", "in tune"), "silent" once
// the string has gone quiet, "off" when not measuring, and the string's name
// when the user picks one ("A string") or Auto has moved to one ("B, in
// tune"). Pure and Qt-free: the window hands over each block's reading and
// level, and words are built only when something is told.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace app {

// One block as the listener's side of the meter sees it.
struct HeardBlock {
    bool Reading = false;     // the string was read in this block
    std::int32_t Tenths = 0;  // the reading, in tenths of a cent (negative flat)
    double Level = 0.0;       // the block's RMS level, 1 = full scale
    int Item = -1;            // the selector item read (0 = low E .. 5 = high E)
    bool ByAuto = false;      // the item is Auto's choice
};

struct MeterSaying {
    enum class Face : std::uint8_t { Off, Silent, Flat, Sharp, InTune, String };
    Face face = Face::Off;
    // Flat, Sharp and InTune: the reading in whole cents, negative flat.
    std::int16_t cents = 0;
    // String: the string picked. Otherwise a string named before the reading
    // (Auto's new choice), or -1.
    int item = -1;
};

// The same words, whatever else differs (an in-tune reading's cents).
bool SameWords(const MeterSaying& a, const MeterSaying& b);

// The saying of a reading, in tenths of a cent: in tune within the lamp's
// 2 cents, else flat or sharp by the whole cents.
MeterSaying ReadingSaying(std::int32_t tenths);

// "off", "silent", "flat 12", "sharp 3", "in tune", "A string",
// "high E string", "B, in tune", "low E, flat 12".
std::string MeterWords(const MeterSaying& saying);

// "low E", "A", "D", "G", "B", "high E" for the selector's items; "" else.
const char* StringName(int item);

// When a saying is told. Speech takes its time and a screen reader queues
// what it is given, so a new saying goes out at most once per Interval, and
// only when its words differ from those told last; but "in tune" is told
// again for every new pluck (a rise of the level) that settles there, so that
// a re-pluck is confirmed. A reading must hold for two blocks in a row, and
// one within a cent of the one told (a steady string wobbling across a
// rounding edge) for NeighbourHold. Only a steady reading is told: one whose
// last SteadyBlocks blocks were all read and lie within SteadyTenths, past
// the first PluckSettle of a pluck (a string rings sharp while it is loud,
// and a reading picked up again after a lost block settles in a few). A
// pluck whose reading never steadies (a beating string) is told, once
// UnsteadyTell has passed, with the median of its readings.
//
// While no reading comes and the string still rings (its level less than
// QuietDrop under the pluck's peak and above QuietLevel), nothing changes:
// a dying string is not "silent" mid-decay. "silent" is told once there has
// been no reading for SilenceHold and the string is quiet, or for
// SilenceAnyway whatever the level (a steady noise, a string too weak to
// read).
//
// A string picked in silence is not followed by "silent" again.
//
// With Auto, a reading of a string other than the one last named waits until
// that string has held for AutoHold, and is then told with its name.
//
// The first block after the idle face is told at once; so are the idle face
// at the end of measuring and a string the user picked.
class MeterPace {
public:
    static constexpr std::int64_t IntervalMs = 1000;
    static constexpr std::int64_t NeighbourHoldMs = 1000;
    static constexpr std::int64_t SilenceHoldMs = 600;
    static constexpr std::int64_t SilenceAnywayMs = 3000;
    static constexpr std::int64_t AutoHoldMs = 1000;
    static constexpr double QuietDrop = 0.0316;  // -30 dB
    static constexpr double QuietLevel = 0.001;  // -60 dBFS
    static constexpr double PluckRise = 2.0;     // +6 dB over the blocks before
    static constexpr int PluckGapBlocks = 3;     // one attack, one pluck
    static constexpr std::int64_t PluckSettleMs = 500;
    static constexpr int SteadyBlocks = 4;
    static constexpr std::int32_t SteadyTenths = 10;
    // A pluck not told by then is told with the median of its readings.
    static constexpr std::int64_t UnsteadyTellMs = 1500;
    static constexpr int PluckReadings = 32;

    // A block was drawn at nowMs (a steady clock); true when Told() is to be
    // told now.
    bool Drawn(const HeardBlock& block, std::int64_t nowMs);
    // The idle face was drawn: true when that ends measuring ("off").
    bool Idle();
    // The user picked a string: always told.
    void Chosen(int item, std::int64_t nowMs);

    const MeterSaying& Told() const { return told_; }

private:
    void Tell(const MeterSaying& saying, std::int64_t nowMs);
    // Follows the level: a new pluck, and the loudest block since.
    void Listen(double level, std::int64_t nowMs);
    // The last SteadyBlocks blocks were all read, within SteadyTenths.
    bool Steady() const;
    // The median of the readings of the pluck since it settled.
    std::int32_t PluckMedian() const;

    MeterSaying told_;
    std::int64_t toldAt_ = 0;
    std::uint32_t toldPluck_ = 0;
    bool measuring_ = false;
    // The saying of the last blocks, and for how many blocks in a row.
    MeterSaying latest_;
    std::int64_t latestSince_ = 0;
    int latestBlocks_ = 0;
    std::int64_t lastReadingAt_ = 0;
    // The level of the two blocks before, the plucks heard, the loudest
    // block since the last one, and the blocks since it.
    double level1_ = 0.0;
    double level2_ = 0.0;
    std::uint32_t plucks_ = 0;
    std::int64_t pluckAt_ = -PluckSettleMs;
    // The last readings in a row (tenths of a cent), and how many.
    std::array<std::int32_t, SteadyBlocks> recent_{};
    int recentCount_ = 0;
    std::array<std::int32_t, PluckReadings> pluckReadings_{};
    int pluckCount_ = 0;
    double peak_ = 0.0;
    int sincePluck_ = PluckGapBlocks;
    int readingsSincePluck_ = 0;
    // The string the readings are of and since when; the one last named.
    int item_ = -1;
    std::int64_t itemSince_ = 0;
    int named_ = -1;
    // "silent" was told, and no reading since: a string picked in silence
    // is not followed by "silent" again.
    bool silenceTold_ = false;
};

}  // namespace app
