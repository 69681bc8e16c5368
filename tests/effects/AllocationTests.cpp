// Real-time safety of the chain: a counting replacement of the global allocator proves that a long
// randomised run of process allocates and frees nothing on the audio thread.
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <new>
#include "effects/TavrinFX.h"
#include "FxTestHelpers.h"

namespace
{
thread_local bool counting = false;
std::atomic<long> allocations { 0 };
std::atomic<long> releases { 0 };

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

void release (void* p)
{
    if (counting && p != nullptr)
        ++releases;
    std::free (p);
}

struct CountingScope
{
    CountingScope() { allocations = 0; releases = 0; counting = true; }
    ~CountingScope() { counting = false; }
};
} // namespace

void* operator new (std::size_t n)                                    { if (auto* p = allocate (n)) return p; throw std::bad_alloc(); }
void* operator new[] (std::size_t n)                                  { if (auto* p = allocate (n)) return p; throw std::bad_alloc(); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept    { return allocate (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept  { return allocate (n); }
void* operator new (std::size_t n, std::align_val_t a)                { if (auto* p = allocate (n, (std::size_t) a)) return p; throw std::bad_alloc(); }
void* operator new[] (std::size_t n, std::align_val_t a)              { if (auto* p = allocate (n, (std::size_t) a)) return p; throw std::bad_alloc(); }
void operator delete (void* p) noexcept                               { release (p); }
void operator delete[] (void* p) noexcept                             { release (p); }
void operator delete (void* p, std::size_t) noexcept                  { release (p); }
void operator delete[] (void* p, std::size_t) noexcept                { release (p); }
void operator delete (void* p, std::align_val_t) noexcept             { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept           { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept   { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

TEST (Allocation, CountingAllocatorSeesAnAllocation)
{
    CountingScope scope;
    auto* probe = new std::vector<float> (16);
    delete probe;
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

    long seen = 0, freed = 0;
    for (int samples = 0; samples < (int) (60 * rate);)
    {
        // Parameters, including values outside their ranges, drawn before counting starts.
        FXParams p;
        p.fxOrder = random.nextInt (30) - 3;
        p.dlyOn = random.nextBool();
        p.dlyPing = random.nextBool();
        p.delayTime = random.nextFloat() * 8.0f - 0.5f;
        p.dlyFb = random.nextFloat() * 1.2f - 0.1f;
        p.dlyAmt = random.nextFloat();
        p.dlySpread = random.nextFloat() * 1.4f - 0.2f;
        p.revOn = random.nextBool();
        p.revRoom = random.nextFloat() * 1.2f - 0.1f;
        p.revAmt = random.nextFloat();
        p.revLo = 10.0f + random.nextFloat() * 1200.0f;
        p.revHi = 500.0f + random.nextFloat() * 24000.0f;
        p.satOn = random.nextBool();
        p.satDrive = random.nextFloat();
        p.satMode = random.nextInt (8) - 1;
        p.satMatch = random.nextBool();
        p.fltOn = random.nextBool();
        p.filterParams.fltHp = 10.0f + random.nextFloat() * 2000.0f;
        p.filterParams.fltLp = 900.0f + random.nextFloat() * 22000.0f;
        p.filterParams.fltHpS = random.nextInt (4);
        p.filterParams.fltLpS = random.nextInt (4);
        p.filterParams.fltMF = 100.0f + random.nextFloat() * 9000.0f;
        p.filterParams.fltMG = random.nextFloat() * 24.0f - 12.0f;
        p.filterParams.fltMQ = random.nextFloat() * 4.0f;
        const int n = 1 + random.nextInt (maxBlock);
        for (int i = 0; i < n; ++i)
        {
            block.left[(size_t) i] = random.nextFloat() - 0.5f;
            block.right[(size_t) i] = random.nextFloat() - 0.5f;
        }

        {
            CountingScope scope;
            fx.process (block.l(), block.r(), n, p);
            counting = false;
            seen += allocations.load();
            freed += releases.load();
        }
        samples += n;
    }
    EXPECT_EQ (seen, 0);
    EXPECT_EQ (freed, 0);
}
