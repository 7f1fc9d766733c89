// The precise reading's figures on sampled guitars: four General MIDI
// timbres, every open string in tune, bent up to 50 cents either way and
// played one or two semitones off, each read block by block as the tuner
// would and compared with the pitch the note's own sustain shows.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "measure/precise_pitch.h"
#include "tests/precise/guitar_render.h"

namespace {

using precise_test::NotePlan;
using precise_test::RenderedNote;

constexpr int Block = 2048;
constexpr int Programs[] = {24, 25, 27, 29};  // nylon, steel, clean electric, overdriven
constexpr int BentCents[] = {-50, -35, -20, -10, -5, 0, 5, 10, 20, 35, 50};
constexpr int OffSemitones[] = {-2, -1, 1, 2};
// Blocks ending this long after the key is struck count for how often the
// string is heard, and from this later on for how close the reading is.
constexpr double HeardAfter = 0.3;
constexpr double SettledAfter = 0.7;
// The samples behind a settled block's reading: its last five phase steps,
// each between windows two blocks long.
constexpr std::size_t TruthSpan = 6 * Block;

// A settled block as bench/precise-figures.sh reads it.
struct ExportedBlock {
    std::size_t block = 0;
    double truthHz = 0;       // of the six blocks behind the precise reading
    double blockTruthHz = 0;  // of the block's own samples
    double readHz = 0;        // the precise reading; 0 for none
};

struct NoteResult {
    const RenderedNote* note = nullptr;
    std::vector<double> settled;  // cents from the true pitch, settled blocks read
    int settledBlocks = 0;
    int heardBlocks = 0;  // blocks from 0.3 s after the strike that had a reading
    int countedBlocks = 0;
    std::vector<double> readHz;      // the reading of the settled blocks
    double medianError = 0;          // of the settled blocks
    double noteError = 0;            // their median reading from the whole sustain's pitch
    std::vector<double> readCents;   // the settled blocks' readings, from the nominal pitch
    std::vector<double> truthCents;  // and their true pitches
    std::vector<ExportedBlock> exported;
    // The blocks from the key's strike to the first reading, the first block
    // ending after the strike counting as one; 0 for none.
    int blocksToFirstReading = 0;
};

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

class SampledNotes : public testing::Test {
protected:
    static void SetUpTestSuite() {
        skipReason_ = precise_test::MissingRenderer();
        exporting_ = std::getenv("PRECISE_EXPORT") != nullptr;
        if (!skipReason_.empty()) return;
        std::vector<NotePlan> plans;
        for (int program : Programs)
            for (int item = 0; item < 6; ++item) {
                for (int c : BentCents) plans.push_back({program, item, 0, c});
                for (int s : OffSemitones) plans.push_back({program, item, s, 0});
            }
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vadorir-precise-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            skipReason_ = "no temporary folder";
            return;
        }
        folder_ = pattern;
        const auto t0 = std::chrono::steady_clock::now();
        notes_ = new std::vector<RenderedNote>(precise_test::RenderNotes(plans, folder_));
        const auto t1 = std::chrono::steady_clock::now();
        // Each note read on its own processor, a few notes at a time.
        results_ = new std::vector<NoteResult>(notes_->size());
        constexpr std::size_t Threads = 4;
        std::vector<std::future<void>> runs;
        runs.reserve(Threads);
        for (std::size_t t = 0; t < Threads; ++t)
            runs.push_back(std::async(std::launch::async, [t] {
                for (std::size_t i = t; i < notes_->size(); i += Threads) (*results_)[i] = Read((*notes_)[i]);
            }));
        for (auto& run : runs) run.get();
        if (const char* to = std::getenv("PRECISE_EXPORT"); to != nullptr && *to != 0) Export(to);
        const auto t2 = std::chrono::steady_clock::now();
        std::printf("render %.1f s, read %.1f s\n", std::chrono::duration<double>(t1 - t0).count(),
                    std::chrono::duration<double>(t2 - t1).count());
    }
    static void TearDownTestSuite() {
        delete results_;
        delete notes_;
        results_ = nullptr;
        notes_ = nullptr;
        if (!folder_.empty() && std::getenv("PRECISE_KEEP") == nullptr) std::filesystem::remove_all(folder_);
    }
    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    }

    static NoteResult Read(const RenderedNote& n) {
        NoteResult r;
        r.note = &n;
        auto pitch = std::make_unique<measure::PrecisePitch>();
        const long double nominal = measure::NominalFrequency(n.Plan.Item);
        const std::size_t blocks = n.Samples.size() / Block;
        const auto lead = static_cast<std::size_t>(precise_test::LeadSeconds * precise_test::Rate);
        int sinceStrike = 0;  // blocks ending after the strike so far
        for (std::size_t b = 0; b < blocks; ++b) {
            const measure::PreciseReading reading = pitch->Feed(n.Samples.data() + b * Block, nominal);
            const std::size_t end = (b + 1) * Block;
            const double after = static_cast<double>(end - lead) / precise_test::Rate;
            if (end < lead) continue;
            if (end > lead && r.blocksToFirstReading == 0) {
                ++sinceStrike;
                if (reading.Valid) r.blocksToFirstReading = sinceStrike;
            }
            if (after >= HeardAfter) {
                ++r.countedBlocks;
                if (reading.Valid) ++r.heardBlocks;
            }
            if (after < SettledAfter) continue;
            ++r.settledBlocks;
            if (exporting_) {
                r.exported.push_back({b, precise_test::StretchPitchHz(n, end - TruthSpan - Block / 2, end - Block / 2),
                                      precise_test::StretchPitchHz(n, end - Block, end),
                                      reading.Valid ? static_cast<double>(reading.Hz) : 0.0});
            }
            if (!reading.Valid) continue;
            // The stretch the reading's phases came from, as the fixture's
            // own spectrum sees it.
            const double truth = precise_test::StretchPitchHz(n, end - TruthSpan - Block / 2, end - Block / 2);
            r.settled.push_back(1200.0 * std::log2(static_cast<double>(reading.Hz) / truth));
            r.readHz.push_back(static_cast<double>(reading.Hz));
            r.readCents.push_back(static_cast<double>(reading.Cents));
            r.truthCents.push_back(1200.0 * std::log2(truth / static_cast<double>(nominal)));
        }
        // A note never read is as far off as a note can be.
        r.medianError = r.settled.empty() ? INFINITY : Median(r.settled);
        r.noteError = 1200.0 * std::log2(Median(r.readHz) / n.TrueHz);
        if (std::getenv("PRECISE_VERBOSE") != nullptr)
            std::printf(
                "prog %2d item %d semi %+d cents %+3d  true %8.3f  med %+7.3f  note %+7.3f  read %2zu/%2d "
                "heard %2d/%2d\n",
                n.Plan.Program, n.Plan.Item, n.Plan.Semitones, n.Plan.Cents, n.TrueHz, r.medianError, r.noteError,
                r.settled.size(), r.settledBlocks, r.heardBlocks, r.countedBlocks);
        return r;
    }

    // With PRECISE_EXPORT=folder the notes are written there too, for the
    // comparison with other readings: one WAV file (22,050 Hz mono 16-bit)
    // a note, notes.tsv and blocks.tsv.
    static void Export(const std::string& to) {
        std::filesystem::create_directories(to);
        std::FILE* notes = std::fopen((to + "/notes.tsv").c_str(), "w");
        std::FILE* blocks = std::fopen((to + "/blocks.tsv").c_str(), "w");
        ASSERT_TRUE(notes != nullptr && blocks != nullptr);
        std::fprintf(notes, "file\tprogram\titem\tsemitones\tcents\ttrue_hz\n");
        std::fprintf(blocks, "file\tblock\ttruth_hz\tblock_truth_hz\tprecise_hz\n");
        for (const NoteResult& r : *results_) {
            const NotePlan& plan = r.note->Plan;
            const std::string file = "p" + std::to_string(plan.Program) + "-i" + std::to_string(plan.Item) + "-s" +
                                     std::to_string(plan.Semitones) + "-c" + std::to_string(plan.Cents) + ".wav";
            SF_INFO info{};
            info.samplerate = precise_test::Rate;
            info.channels = 1;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            std::string path = to;
            path += '/';
            path += file;
            SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
            ASSERT_TRUE(out != nullptr) << file;
            sf_write_short(out, r.note->Samples.data(), static_cast<sf_count_t>(r.note->Samples.size()));
            sf_close(out);
            std::fprintf(notes, "%s\t%d\t%d\t%d\t%d\t%.6f\n", file.c_str(), plan.Program, plan.Item, plan.Semitones,
                         plan.Cents, r.note->TrueHz);
            for (const ExportedBlock& b : r.exported)
                std::fprintf(blocks, "%s\t%zu\t%.6f\t%.6f\t%.6f\n", file.c_str(), b.block, b.truthHz, b.blockTruthHz,
                             b.readHz);
        }
        std::fclose(notes);
        std::fclose(blocks);
    }

    static inline bool exporting_ = false;
    static std::string skipReason_;
    static std::string folder_;
    static std::vector<RenderedNote>* notes_;
    static std::vector<NoteResult>* results_;
};

std::string SampledNotes::skipReason_;
std::string SampledNotes::folder_;
std::vector<RenderedNote>* SampledNotes::notes_ = nullptr;
std::vector<NoteResult>* SampledNotes::results_ = nullptr;

// The share of a set of notes that pass, and the figures the README quotes.
struct Figures {
    int notes = 0;
    int notesWithin2 = 0;
    std::vector<double> noteErrors;  // |median error| of each note
    int settledBlocks = 0;
    int blocksWithin3 = 0;
    int highBlocks = 0;  // B3 and E4 blocks counted for being heard
    int highHeard = 0;
    int notesWithin2OfSustain = 0;  // median reading within 2 cents of the whole sustain's pitch

    void Add(const NoteResult& r) {
        ++notes;
        if (std::abs(r.medianError) <= 2.0) ++notesWithin2;
        if (std::abs(r.noteError) <= 2.0) ++notesWithin2OfSustain;
        noteErrors.push_back(std::abs(r.medianError));
        settledBlocks += r.settledBlocks;
        for (double e : r.settled)
            if (std::abs(e) <= 3.0) ++blocksWithin3;
        if (r.note->Plan.Item >= 4) {
            highBlocks += r.countedBlocks;
            highHeard += r.heardBlocks;
        }
    }
    double NotesWithin2() const { return static_cast<double>(notesWithin2) / notes; }
    double NotesWithin2OfSustain() const { return static_cast<double>(notesWithin2OfSustain) / notes; }
    double MedianError() const { return Median(noteErrors); }
    double BlocksWithin3() const { return static_cast<double>(blocksWithin3) / settledBlocks; }
    double HighHeard() const { return static_cast<double>(highHeard) / highBlocks; }
};

Figures Summed(const std::vector<NoteResult>& results, int program = -1) {
    Figures f;
    for (const NoteResult& r : results)
        if (program < 0 || r.note->Plan.Program == program) f.Add(r);
    return f;
}

// The table the documentation quotes, one row per timbre and one for all.
TEST_F(SampledNotes, FiguresTable) {
    // The last column: the notes' median reading against the pitch of their
    // whole sustain, which a note whose pitch wanders does not have at every
    // moment.
    std::printf("program  notes  within 2 c  median |err|  blocks within 3 c  B3/E4 heard  within 2 c of sustain\n");
    const auto row = [](const char* name, const Figures& f) {
        std::printf("%7s  %5d  %9.1f%%  %12.3f  %16.1f%%  %10.1f%%  %20.1f%%\n", name, f.notes, 100 * f.NotesWithin2(),
                    f.MedianError(), 100 * f.BlocksWithin3(), 100 * f.HighHeard(), 100 * f.NotesWithin2OfSustain());
    };
    for (int program : Programs) row(std::to_string(program).c_str(), Summed(*results_, program));
    const Figures all = Summed(*results_);
    row("all", all);
    EXPECT_EQ(all.notes, 4 * 6 * 15);
}

TEST_F(SampledNotes, NotesReadWithinTwoCents) {
    const Figures f = Summed(*results_);
    EXPECT_GE(f.NotesWithin2(), 0.97);
    EXPECT_LE(f.MedianError(), 0.5);
}

TEST_F(SampledNotes, SettledBlocksReadWithinThreeCents) { EXPECT_GE(Summed(*results_).BlocksWithin3(), 0.90); }

// The first reading within three blocks (0.279 s) of the key's strike, on
// every note: in tune, bent, and a semitone or two off.
TEST_F(SampledNotes, FirstReadingWithinThreeBlocks) {
    int slowest = 0;
    for (const NoteResult& r : *results_) {
        const NotePlan& plan = r.note->Plan;
        EXPECT_GE(r.blocksToFirstReading, 1) << "program " << plan.Program << " item " << plan.Item << " semitones "
                                             << plan.Semitones << " cents " << plan.Cents << ": never read";
        EXPECT_LE(r.blocksToFirstReading, 3) << "program " << plan.Program << " item " << plan.Item << " semitones "
                                             << plan.Semitones << " cents " << plan.Cents;
        slowest = std::max(slowest, r.blocksToFirstReading);
    }
    std::printf("the slowest first reading: %d blocks after the strike\n", slowest);
}

// Whatever the classic sensitivity: the reading has its own detection.
TEST_F(SampledNotes, HighStringsHeardInNineBlocksOfTen) { EXPECT_GE(Summed(*results_).HighHeard(), 0.90); }

// A string bent 35 cents or more, or a semitone or two off, reads on the side
// it is on in every settled block, and its median within a tenth of its true
// distance (and 2 cents).
TEST_F(SampledNotes, FarOffStringsReadOnTheirSide) {
    int checked = 0;
    for (const NoteResult& r : *results_) {
        const NotePlan& plan = r.note->Plan;
        if (plan.Semitones == 0 && std::abs(plan.Cents) < 35) continue;
        ++checked;
        const double off = Median(r.truthCents);
        ASSERT_FALSE(r.readCents.empty()) << "program " << plan.Program << " item " << plan.Item;
        for (double c : r.readCents)
            EXPECT_GT(c * off, 0.0) << "program " << plan.Program << " item " << plan.Item << " semitones "
                                    << plan.Semitones << " cents " << plan.Cents << ": read " << c;
        EXPECT_NEAR(Median(r.readCents), off, 2.0 + 0.1 * std::abs(off))
            << "program " << plan.Program << " item " << plan.Item << " semitones " << plan.Semitones;
    }
    EXPECT_EQ(checked, 4 * 6 * 8);
}

}  // namespace
