/*
 * Decides block by block whether the meter has something new to say. Drawn follows the level
 * through Listen, collects readings, works out what the block says, and then lets it through a
 * chain of checks whose order matters: first block, unsteady pluck, pace, Auto's string, repeated
 * silence, repeated words, neighbouring cents. What passes is recorded by Tell, which later checks
 * compare against. Times are only used as differences, so callers must pass one steady clock.
 */
#include "app/accessibility/meter_words.h"

#include <algorithm>
#include <cstdlib>

#include "meter/precise_meter.h"

namespace app {

namespace {

using Face = MeterSaying::Face;

bool IsReading(Face face) { return face == Face::Flat || face == Face::Sharp || face == Face::InTune; }

}  // namespace

bool SameWords(const MeterSaying& a, const MeterSaying& b) {
    if (a.face != b.face) return false;
    if (a.face == Face::Flat || a.face == Face::Sharp) return a.cents == b.cents && a.item == b.item;
    if (a.face == Face::InTune || a.face == Face::String) return a.item == b.item;
    return true;
}

MeterSaying ReadingSaying(std::int32_t tenths) {
    MeterSaying s;
    // Whole cents, halves away from zero, as the readout rounds.
    const std::int32_t whole = std::clamp<std::int32_t>((std::abs(tenths) + 5) / 10, 0, 9999);
    // The clamp keeps the value within 16 bits. For -127 tenths, (127 + 5) / 10 gives 13, stored
    // as -13.
    s.cents = static_cast<std::int16_t>(tenths < 0 ? -whole : whole);
    // The limit is applied to the tenths, so rounding cannot carry a reading across it.
    if (std::abs(tenths) <= meter::LampTenths)
        s.face = Face::InTune;
    else
        s.face = tenths < 0 ? Face::Flat : Face::Sharp;
    return s;
}

const char* StringName(int item) {
    static const char* const names[] = {"low E", "A", "D", "G", "B", "high E"};
    return item >= 0 && item < 6 ? names[item] : "";
}

std::string MeterWords(const MeterSaying& saying) {
    std::string said;
    switch (saying.face) {
    case Face::Off:
        return "off";
    case Face::Silent:
        return "silent";
    case Face::String:
        return std::string(StringName(saying.item)) + " string";
    case Face::Flat:
        said = "flat " + std::to_string(-saying.cents);
        break;
    case Face::Sharp:
        said = "sharp " + std::to_string(saying.cents);
        break;
    case Face::InTune:
        said = "in tune";
        break;
    }
    if (saying.item >= 0) said = std::string(StringName(saying.item)) + ", " + said;
    return said;
}

void MeterPace::Listen(double level, std::int64_t nowMs) {
    // Measured against the quieter of the two blocks before, so an attack spread over two blocks
    // still counts: after 0.01 and 0.015, a level of 0.025 is a pluck.
    const bool pluck =
        level > QuietLevel && level > PluckRise * std::min(level1_, level2_) && sincePluck_ >= PluckGapBlocks;
    level2_ = level1_;
    level1_ = level;
    if (pluck) {
        pluckAt_ = nowMs;
        ++plucks_;
        peak_ = level;
        sincePluck_ = 0;
        readingsSincePluck_ = 0;
        pluckCount_ = 0;
    } else {
        peak_ = std::max(peak_, level);
        // Stops at the gap, so it cannot overflow; the three blocks after a pluck are refused, the
        // fourth may count again.
        sincePluck_ = std::min(sincePluck_ + 1, PluckGapBlocks);
    }
}

bool MeterPace::Drawn(const HeardBlock& block, std::int64_t nowMs) {
    Listen(block.Level, nowMs);
    if (block.Item != item_) {
        item_ = block.Item;
        itemSince_ = nowMs;
    }
    if (block.Reading) {
        lastReadingAt_ = nowMs;
        ++readingsSincePluck_;
        // Only the first 32 settled readings are kept, which also keeps the index inside the
        // array.
        if (nowMs - pluckAt_ >= PluckSettleMs && pluckCount_ < PluckReadings)
            pluckReadings_[static_cast<std::size_t>(pluckCount_++)] = block.Tenths;
        // A ring of the last four readings. A block without a reading resets the count, so
        // Steady() does not judge old slots.
        recent_[static_cast<std::size_t>(recentCount_ % SteadyBlocks)] = block.Tenths;
        ++recentCount_;
    } else {
        recentCount_ = 0;
    }

    // What this block says; a string still ringing without a reading says
    // what the blocks before it said.
    MeterSaying latest = latest_;
    bool fresh = true;
    if (block.Reading) {
        latest = ReadingSaying(block.Tenths);
        // A string rings sharp while its pluck is loud: the pitch is told
        // once it has settled.
        if (nowMs - pluckAt_ < PluckSettleMs || !Steady()) fresh = false;
    } else {
        const std::int64_t unread = nowMs - lastReadingAt_;
        // After a peak of 0.1, quiet begins below 0.00316.
        const bool quiet = block.Level < QuietLevel || block.Level < QuietDrop * peak_;
        if (unread >= SilenceAnywayMs || (unread >= SilenceHoldMs && quiet))
            latest = MeterSaying{Face::Silent};
        else
            fresh = false;
    }
    if (!measuring_ || !SameWords(latest, latest_)) {
        latest_ = latest;
        latestSince_ = nowMs;
        latestBlocks_ = 1;
    } else {
        ++latestBlocks_;
    }
    if (!block.ByAuto) named_ = item_;

    if (!measuring_) {
        measuring_ = true;
        // Restarts the silence clock, which Idle leaves alone; an old time would make the next
        // blocks look long unread.
        lastReadingAt_ = nowMs;
        if (!block.Reading) latest = MeterSaying{Face::Silent};
        latest_ = latest;
        if (block.ByAuto && block.Reading) latest.item = item_;
        Tell(latest, nowMs);
        return true;
    }
    if (block.Reading && plucks_ != toldPluck_ && nowMs - pluckAt_ >= UnsteadyTellMs && nowMs - toldAt_ >= IntervalMs &&
        pluckCount_ >= SteadyBlocks && !(block.ByAuto && item_ != named_)) {
        // A pluck whose reading never steadied (a beating string) is still
        // answered, with the median of what it read.
        MeterSaying median = ReadingSaying(PluckMedian());
        MeterSaying unnamed = told_;
        unnamed.item = -1;
        if (SameWords(median, unnamed) && median.face != Face::InTune) {
            // The same words are not repeated, but the pluck counts as answered, so the median is
            // not tried again for it.
            toldPluck_ = plucks_;
            return false;
        }
        latest_ = median;
        latestSince_ = nowMs;
        Tell(median, nowMs);
        return true;
    }
    if (!fresh || nowMs - toldAt_ < IntervalMs || latestBlocks_ < 2) return false;

    if (block.Reading && block.ByAuto && item_ >= 0 && item_ != named_) {
        // Auto's new string: named with its first reading once it has held.
        if (nowMs - itemSince_ < AutoHoldMs) return false;
        // Only the local copy gets the name. latest_ stays unnamed, as the next block's reading
        // will be, so that the two can match.
        latest.item = item_;
        Tell(latest, nowMs);
        return true;
    }

    if (latest.face == Face::Silent && silenceTold_) return false;
    MeterSaying unnamed = told_;
    unnamed.item = -1;
    if (SameWords(latest, unnamed)) {
        // A new pluck that settles in tune is confirmed.
        if (latest.face != Face::InTune || plucks_ == toldPluck_ || readingsSincePluck_ < 2) return false;
    } else if (IsReading(latest.face) && IsReading(told_.face) && std::abs(latest.cents - told_.cents) <= 1 &&
               (latest.cents < 0) == (told_.cents < 0) && nowMs - latestSince_ < NeighbourHoldMs) {
        // With "flat 12" told, 13 waits until it has held for a second, while 14 need not.
        return false;
    }
    Tell(latest, nowMs);
    return true;
}

std::int32_t MeterPace::PluckMedian() const {
    std::array<std::int32_t, PluckReadings> sorted = pluckReadings_;
    const auto end = sorted.begin() + pluckCount_;
    // Sorts a copy, leaving the readings in order. An even count takes the upper middle: 10, 20,
    // 30, 40 gives 30. The caller makes sure there are at least SteadyBlocks readings.
    std::nth_element(sorted.begin(), sorted.begin() + pluckCount_ / 2, end);
    return sorted[static_cast<std::size_t>(pluckCount_ / 2)];
}

bool MeterPace::Steady() const {
    if (recentCount_ < SteadyBlocks) return false;
    const auto [low, high] = std::minmax_element(recent_.begin(), recent_.end());
    return *high - *low <= SteadyTenths;
}

void MeterPace::Tell(const MeterSaying& saying, std::int64_t nowMs) {
    told_ = saying;
    toldAt_ = nowMs;
    toldPluck_ = plucks_;
    if (saying.item >= 0) named_ = saying.item;
    if (saying.face == Face::Silent) silenceTold_ = true;
    // A picked string leaves the flag alone, which keeps "silent" from following it.
    if (IsReading(saying.face)) silenceTold_ = false;
}

bool MeterPace::Idle() {
    const bool ends = measuring_;
    measuring_ = false;
    item_ = -1;
    named_ = -1;
    latest_ = MeterSaying{};
    latestBlocks_ = 0;
    level1_ = level2_ = peak_ = 0.0;
    // With the levels at zero and the gap already met, the next block above QuietLevel counts as a
    // pluck.
    sincePluck_ = PluckGapBlocks;
    pluckAt_ = -PluckSettleMs;
    recentCount_ = 0;
    pluckCount_ = 0;
    silenceTold_ = false;
    if (ends) told_ = MeterSaying{};
    return ends;
}

void MeterPace::Chosen(int item, std::int64_t nowMs) {
    MeterSaying s{Face::String};
    s.item = item;
    Tell(s, nowMs);
    // What was read of the string before says nothing of this one.
    latest_ = MeterSaying{Face::Silent};
    latestBlocks_ = 0;
    // Tell skips a negative item; here named_ takes it as well.
    named_ = item;
}

}  // namespace app
