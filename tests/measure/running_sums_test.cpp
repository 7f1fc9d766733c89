// The hand-scheduled x86-64 loop against the portable one, to all 80 bits of
// every sum: random and edge samples and references, every chain count the
// grouping by four can leave over, lengths around its turn of four samples,
// and the references every string is really measured with.
#include "measure/running_sums.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "measure/cycle.h"
#include "tests/measure/support.h"

#if VADORIR_X86_64_KERNEL

namespace {

using measure_test::Block;

// Runs both loops over the rows and reports the first sum whose bits differ.
void ExpectSameSums(const std::vector<const float*>& refs, std::int32_t count, const std::int16_t* work,
                    const std::string& what) {
    // Both loops get the same row pointers, count and samples, so a difference can come only from
    // the loops themselves.
    const int chains = static_cast<int>(refs.size());
    // The two result arrays start with different values, so a sum that neither loop writes shows
    // up as 1 against 2 and cannot pass as equal.
    std::vector<long double> want(refs.size(), 1.0L), got(refs.size(), 2.0L);
    measure::RunningSumsPortable(refs.data(), chains, count, work, want.data());
    measure::RunningSumsX86_64(refs.data(), chains, count, work, got.data());
    for (int c = 0; c < chains; ++c) {
        const auto i = static_cast<std::size_t>(c);
        // An x87 long double has 80 bits, which is 10 bytes; the rest of its storage is padding
        // with no defined content and must stay out of the comparison. Comparing bytes also tells
        // -0 from +0, which == would not.
        ASSERT_EQ(std::memcmp(&got[i], &want[i], 10), 0)
            << what << ", " << chains << " chains over " << count << " samples, chain " << c << ": " << got[i]
            << " against " << want[i];
    }
}

constexpr std::size_t RowLength = measure_test::BlockSamples;

// The seed fixes the row, so a failure comes back with the same numbers on the next run.
std::vector<float> RandomRow(std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> row(RowLength);
    for (float& v : row) v = unit(gen);
    return row;
}

// Fills a row by cycling through the list, which must not be empty since its size is the divisor.
// Lists of five or seven values do not divide by four, so each value in turn meets each position
// in a turn of four samples.
std::vector<float> Repeated(std::initializer_list<float> values) {
    std::vector<float> row(RowLength);
    for (std::size_t i = 0; i < RowLength; ++i) row[i] = values.begin()[i % values.size()];
    return row;
}

Block Alternating(std::initializer_list<std::int16_t> values) {
    Block b(RowLength);
    for (std::size_t i = 0; i < RowLength; ++i) b[i] = values.begin()[i % values.size()];
    return b;
}

// Owns the block and the rows. The tests pass bare pointers into them, so an Inputs object has to
// outlive the calls that use those pointers.
struct Inputs {
    const char* name;
    Block work;
    std::vector<std::vector<float>> rows;
};

std::vector<Inputs> EdgeInputs() {
    const std::vector<float> signedZeros = Repeated({0.0f, -0.0f, -0.0f, 0.0f, -0.0f});
    // The largest and smallest magnitudes a float can hold. Even FLT_MAX times -32768, about 2 to
    // the power 143, stays far inside the range of an 80-bit long double, so the sums stay finite.
    const std::vector<float> extremes =
        Repeated({FLT_MAX, -FLT_MAX, FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MIN, 1.0f, -1.0f});
    return {
        {"noise on random rows",
         measure_test::Noise(3),
         {RandomRow(1), RandomRow(2), RandomRow(3), RandomRow(4), RandomRow(5), RandomRow(6), RandomRow(7),
          RandomRow(8), RandomRow(9)}},
        {"16-bit extremes",
         Alternating({-32768, 32767, 32767, -32768, 0, -1, 1}),
         {RandomRow(10), extremes, RandomRow(11), signedZeros, RandomRow(12)}},
        {"silence on signed zeros",
         measure_test::Zeros(),
         {signedZeros, Repeated({-0.0f}), Repeated({-1.0f, 0.5f}), Repeated({0.0f})}},
        {"a lone spike",
         measure_test::Spike(1000, -32768),
         {RandomRow(13), signedZeros, extremes, RandomRow(14), RandomRow(15)}},
        {"full scale on edge rows",
         Alternating({-32768, -32768, 32767}),
         {extremes, signedZeros, Repeated({FLT_MAX}), Repeated({-FLT_TRUE_MIN, FLT_TRUE_MIN}), RandomRow(16),
          RandomRow(17), RandomRow(18)}},
    };
}

TEST(HandRunningSums, MatchThePortableLoopOnRandomAndEdgeInputs) {
    for (const Inputs& in : EdgeInputs()) {
        // Takes the first 1, 2, 3 and so on of the rows. The nine random rows give chain counts 1
        // to 9, which is each remainder by four with no, one or two full groups before it.
        for (std::size_t chains = 1; chains <= in.rows.size(); ++chains) {
            std::vector<const float*> refs;
            for (std::size_t c = 0; c < chains; ++c) refs.push_back(in.rows[c].data());
            // Count 0 checks the result of an empty sum. The small counts cover each remainder by
            // four, and 2048 reads the block and the unshifted rows to their last element.
            for (const std::int32_t count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 714, 803, 2048})
                ExpectSameSums(refs, count, in.work.data(), in.name);
        }
    }
}

// The rows each string's correlation and the automatic choice read, with the
// window's own length and quarter shift, over plucks and noise.
TEST(HandRunningSums, MatchThePortableLoopOnEveryStringsReferences) {
    // The last block jumps between the two 16-bit limits at each sample; the plucks are a low and
    // a high E, the second starting 700 samples in.
    const std::vector<Block> blocks = {measure_test::Noise(21), measure_test::Pluck(82.41L, 0),
                                       measure_test::Pluck(329.63L, 700), Alternating({-32768, 32767})};
    for (int item = 0; item < 6; ++item) {
        const auto selection = measure_test::Selected(item);
        const measure::CycleWindow w = measure::WindowOf(*selection, measure_test::Tables());
        std::vector<const float*> refs;
        for (const auto& harmonic : selection->DetuneTable)
            for (const auto& row : harmonic) {
                // Each row goes in twice, first shifted by a quarter window and then from its
                // start, so 4 harmonics of 7 rows make 56 chains. The shifted pointer reads past
                // the window: for item 3 it reaches 506 + 2025 = 2531 entries into the row.
                refs.push_back(row + w.QuarterOffset);
                refs.push_back(row);
            }
        for (const Block& b : blocks) ExpectSameSums(refs, w.WindowLength, b.data(), "item " + std::to_string(item));
    }
    const measure::NoteTables& tables = measure_test::Tables();
    for (int r = 0; r < measure::ReferenceStrings; ++r) {
        std::vector<const float*> refs;
        for (const auto& row : tables.AutoTable[r]) {
            refs.push_back(row + tables.AutoWindow[r].Quarter);
            refs.push_back(row);
        }
        // The count is Length + 1 here, while WindowLength above is passed as it stands; mixing
        // the two up would move the end by one sample.
        for (const Block& b : blocks)
            ExpectSameSums(refs, tables.AutoWindow[r].Length + 1, b.data(), "reference string " + std::to_string(r));
    }
}

}  // namespace

#else

TEST(HandRunningSums, NotBuiltHere) { GTEST_SKIP() << "built with the portable loop alone"; }

#endif
