/* One liblzma build's decode, for decoders.c: compiled once per build by bench/decoders.sh, with
 * DECODE naming the function and every liblzma symbol renamed as that build's copy is. Decodes as
 * the stub does (raw LZMA1 told the declared size, the output a quarter MiB at a time) into `out`.
 * The stream and its dictionary are kept from one call to the next, so that after the first call
 * no time goes into allocating and touching fresh memory. Returns the microseconds the decode took,
 * or -1 when the stream was refused. */
#include <windows.h>

#include <lzma.h>

long DECODE(const unsigned char *payload, size_t size, unsigned char *out, unsigned outSize)
{
    static lzma_stream stream = LZMA_STREAM_INIT;
    lzma_options_lzma options;
    ZeroMemory(&options, sizeof options);
    options.dict_size = outSize < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : outSize;
    options.lc = payload[0] % 9;
    options.lp = payload[0] % 45 / 9;
    options.pb = payload[0] / 45;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = outSize;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, NULL}};
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        return -1;

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    stream.next_in = payload + 13;
    stream.avail_in = size - 13;
    stream.next_out = out;
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        const size_t left = outSize - (size_t)stream.total_out;
        stream.avail_out = left < 256 * 1024 ? left : 256 * 1024;
        ret = lzma_code(&stream, LZMA_RUN);
    }
    QueryPerformanceCounter(&end);
    if (ret != LZMA_STREAM_END || stream.total_out != outSize)
        return -1;
    return (long)((end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
}
