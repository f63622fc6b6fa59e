/* Several liblzma builds decoding the same payload in turn in one process: see bench/decoders.sh.
 *   decoders.exe PAYLOAD CORPUS ROUNDS
 * DECODERS (from the script) lists X(label, function) for each build, in order. Rounds alternate
 * the order; every decode is checked against the corpus. Prints each build's best and median time
 * and both as a ratio to the first build's. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef long (*Decode)(const unsigned char *, size_t, unsigned char *, unsigned);
#define X(label, function) long function(const unsigned char *, size_t, unsigned char *, unsigned);
DECODERS
#undef X
#define X(label, function) {label, function},
static const struct {
    const char *label;
    Decode decode;
} builds[] = {DECODERS};
#undef X
enum { kBuilds = sizeof builds / sizeof builds[0] };

static unsigned char *ReadWhole(const char *path, size_t *size)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL || fseek(f, 0, SEEK_END) != 0)
        return NULL;
    *size = (size_t)ftell(f);
    unsigned char *bytes = malloc(*size ? *size : 1);
    rewind(f);
    if (bytes == NULL || fread(bytes, 1, *size, f) != *size)
        return NULL;
    fclose(f);
    return bytes;
}

static int Compare(const void *a, const void *b)
{
    const long x = *(const long *)a, y = *(const long *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv)
{
    size_t size, corpusSize;
    unsigned char *payload = argc == 4 ? ReadWhole(argv[1], &size) : NULL;
    unsigned char *corpus = payload ? ReadWhole(argv[2], &corpusSize) : NULL;
    const int rounds = corpus ? atoi(argv[3]) : 0;
    if (rounds < 1 || size < 13) {
        fprintf(stderr, "usage: decoders.exe PAYLOAD CORPUS ROUNDS\n");
        return 2;
    }
    const unsigned outSize = payload[5] | payload[6] << 8 | payload[7] << 16 |
                             (unsigned)payload[8] << 24;
    unsigned char *out = malloc(outSize);
    long *times = calloc((size_t)kBuilds * rounds, sizeof *times);
    if (out == NULL || times == NULL || outSize != corpusSize)
        return 2;
    /* Round -1 allocates and touches each build's dictionary; it is not counted. */
    for (int round = -1; round < rounds; ++round) {
        for (int i = 0; i < kBuilds; ++i) {
            const int b = round & 1 ? kBuilds - 1 - i : i;
            memset(out, 0, outSize);
            const long us = builds[b].decode(payload, size, out, outSize);
            if (us < 0 || memcmp(out, corpus, outSize) != 0) {
                printf("%s: did not decode the payload to the corpus\n", builds[b].label);
                return 1;
            }
            if (round >= 0)
                times[b * rounds + round] = us;
        }
    }
    for (int b = 0; b < kBuilds; ++b)
        qsort(times + b * rounds, rounds, sizeof *times, Compare);
    const double best0 = times[0], median0 = times[rounds / 2];
    printf("%-12s %10s %10s %10s %10s\n", "build", "best ms", "median ms", "best", "median");
    for (int b = 0; b < kBuilds; ++b) {
        const long *t = times + b * rounds;
        printf("%-12s %10.1f %10.1f %9.3fx %9.3fx\n", builds[b].label, t[0] / 1e3,
               t[rounds / 2] / 1e3, t[0] / best0, t[rounds / 2] / median0);
    }
    printf("(times as a multiple of %s's; every decode gave the corpus back)\n", builds[0].label);
    return 0;
}
