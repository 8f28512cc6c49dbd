// MD5 of a 512 KB BIOS image fed in 256-byte steps, as the image check does.
#include <benchmark/benchmark.h>

#include <vector>

#include "util/md5.h"

static void md5_of_512k_image(benchmark::State& state)
{
    std::vector<uint8_t> image(0x80000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    uint8_t digest[md5_digest_len];
    for (auto _ : state) {
        md5_digest_state st;
        md5_init(&st);
        for (size_t pos = 0; pos < image.size(); pos += 0x100)
            md5_append(&st, image.data() + pos, 0x100);
        md5_finish(&st, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 0x80000);
}
BENCHMARK(md5_of_512k_image);
