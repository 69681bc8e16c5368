// Real-time safety of the chain: a counting replacement of the global allocator proves that a long
// randomised run of process, with settings out of range and not even numbers, allocates and frees
// nothing on the audio thread and keeps every stage finite.
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <new>
#include "effects/TavrinFX.h"
#include "FxTestHelpers.h"

namespace
{
// Per-thread flag, so only allocations made on the thread that set it are counted; process runs on
// this test thread.
thread_local bool counting = false;
std::atomic<long> allocations { 0 };
std::atomic<long> releases { 0 };

// Counts the request before it is served, so even a failed allocation is seen. A size of zero
// becomes one so the call still hands back a distinct block. The over-aligned path rounds the size
// up to a multiple of the alignment, as aligned_alloc requires: 100 bytes at 64-byte alignment
// becomes (100 + 63) / 64 * 64 = 128.
void* allocate (std::size_t size, std::size_t alignment = 0)
{
    if (counting)
        ++allocations;
    if (size == 0)
        size = 1;
    void* p = alignment > alignof (std::max_align_t) ? std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment)
                                                     : std::malloc (size);
    return p;
}

// Deleting a null pointer is not counted as a release.
void release (void* p)
{
    if (counting && p != nullptr)
        ++releases;
    std::free (p);
}

// Resets both counters, then starts counting; the destructor stops it again when the scope closes.
struct CountingScope
{
    CountingScope() { allocations = 0; releases = 0; counting = true; }
    ~CountingScope() { counting = false; }
};
} // namespace

// The throwing forms turn a null result into std::bad_alloc, while the nothrow forms return the
// null. Every form, aligned or not, goes through allocate.
void* operator new (std::size_t n)                                    { if (auto* p = allocate (n)) return p; throw std::bad_alloc(); }
void* operator new[] (std::size_t n)                                  { if (auto* p = allocate (n)) return p; throw std::bad_alloc(); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept    { return allocate (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept  { return allocate (n); }
void* operator new (std::size_t n, std::align_val_t a)                { if (auto* p = allocate (n, (std::size_t) a)) return p; throw std::bad_alloc(); }
void* operator new[] (std::size_t n, std::align_val_t a)              { if (auto* p = allocate (n, (std::size_t) a)) return p; throw std::bad_alloc(); }
// Every delete form frees with std::free, which matches both malloc and aligned_alloc.
void operator delete (void* p) noexcept                               { release (p); }
void operator delete[] (void* p) noexcept                             { release (p); }
void operator delete (void* p, std::size_t) noexcept                  { release (p); }
void operator delete[] (void* p, std::size_t) noexcept                { release (p); }
void operator delete (void* p, std::align_val_t) noexcept             { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept           { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept   { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

// Checks that the replacement operators are really in use, so a zero in the long run means
// something.
TEST (Allocation, CountingAllocatorSeesAnAllocation)
{
    CountingScope scope;
    // Two allocations are expected: one for the vector object and one for its 16-float buffer.
    // Deleting the vector frees both.
    auto* probe = new std::vector<float> (16);
    delete probe;
    // Counting stops before the EXPECT macros run, so the test framework's own allocations stay
    // out of the totals.
    counting = false;
    EXPECT_EQ (allocations.load(), 2);
    EXPECT_EQ (releases.load(), 2);
}

TEST (Allocation, ProcessNeverAllocatesOverALongRandomisedRun)
{
    const double rate = 48000.0;
    const int maxBlock = 1024;
    TavrinFX fx;
    fx.prepare (rate, maxBlock);
    fxtest::Stereo block (maxBlock);
    juce::Random random (2024);

    // Totals summed over every block, checked once at the end.
    long seen = 0, freed = 0;
    // Sixty seconds at 48 kHz is 2,880,000 samples, processed in blocks of random length.
    for (int samples = 0; samples < (int) (60 * rate);)
    {
        // Parameters, including values outside their ranges and now and then NaN or an infinity
        // (what a corrupted host value brings), drawn before counting starts.
        auto sometimesBad = [&random] (float value)
        {
            constexpr float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity() };
            // About one value in eight is replaced by NaN, +infinity or -infinity, chosen at
            // random.
            return random.nextInt (8) == 0 ? bad[random.nextInt (3)] : value;
        };
        FXParams p;
        // Gives orders from -3 to 26, which reach past both ends of the 24-row order table.
        p.fxOrder = random.nextInt (30) - 3;
        p.dlyOn = random.nextBool();
        p.dlyPing = random.nextBool();
        p.delayTime = sometimesBad (random.nextFloat() * 8.0f - 0.5f);
        p.dlyFb = sometimesBad (random.nextFloat() * 1.2f - 0.1f);
        p.dlyAmt = sometimesBad (random.nextFloat());
        p.dlySpread = sometimesBad (random.nextFloat() * 1.4f - 0.2f);
        p.revOn = random.nextBool();
        p.revRoom = sometimesBad (random.nextFloat() * 1.2f - 0.1f);
        p.revAmt = sometimesBad (random.nextFloat());
        p.revLo = sometimesBad (10.0f + random.nextFloat() * 1200.0f);
        p.revHi = sometimesBad (500.0f + random.nextFloat() * 24000.0f);
        p.satOn = random.nextBool();
        p.satDrive = sometimesBad (random.nextFloat());
        // Gives values from -1 to 6 cast to the enum, so some fall outside its named modes.
        p.satMode = static_cast<SaturatorMode> (random.nextInt (8) - 1);
        p.satMatch = random.nextBool();
        p.fltOn = random.nextBool();
        p.filterParams.fltHp = sometimesBad (10.0f + random.nextFloat() * 2000.0f);
        p.filterParams.fltLp = sometimesBad (900.0f + random.nextFloat() * 22000.0f);
        p.filterParams.fltHpS = static_cast<FilterSlope> (random.nextInt (4));
        p.filterParams.fltLpS = static_cast<FilterSlope> (random.nextInt (4));
        p.filterParams.fltMF = sometimesBad (100.0f + random.nextFloat() * 9000.0f);
        p.filterParams.fltMG = sometimesBad (random.nextFloat() * 24.0f - 12.0f);
        p.filterParams.fltMQ = sometimesBad (random.nextFloat() * 4.0f);
        // Block lengths run from 1 to maxBlock, so the block prepared for is never exceeded.
        const int n = 1 + random.nextInt (maxBlock);
        for (int i = 0; i < n; ++i)
        {
            block.left[(size_t) i] = random.nextFloat() - 0.5f;
            block.right[(size_t) i] = random.nextFloat() - 0.5f;
        }

        {
            // Only the process call is inside the counting scope, so drawing parameters and
            // filling the block count for nothing.
            CountingScope scope;
            fx.process (block.l(), block.r(), n, p);
            // Counting stops before the totals are read and added.
            counting = false;
            seen += allocations.load();
            freed += releases.load();
        }
        samples += n;

        // No setting may turn a stage's state into NaN, which would poison every later block.
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE (std::isfinite (block.left[(size_t) i]) && std::isfinite (block.right[(size_t) i]))
                << "after " << samples << " samples";
    }
    // A single allocation or release anywhere in the run fails the test.
    EXPECT_EQ (seen, 0);
    EXPECT_EQ (freed, 0);
}
