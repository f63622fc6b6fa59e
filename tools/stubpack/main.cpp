// stubpack: the command line. See Usage() for what it does.
#include "payload_encoder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char *const kUsage = R"(usage:
  stubpack --encode-only IN -o OUT.payload [encoder options]

  --encode-only IN    write only the payload resource for IN (header and stream), for fixtures
  -o, --output FILE   where to write

encoder options:
  --lc N --lp N --pb N  fixed literal context / literal position / position bits (all three;
                        each 0..4, lc + lp <= 4); default: try several and keep the smallest
  --dict SIZE           dictionary size in bytes (K/M suffix allowed); default: the input size,
                        at least 4 KiB
  --nice N              nice match length, 2..273 (default 273)
  -h, --help            this text
)";

struct Failure {
    int code;
    std::string message;
};

[[noreturn]] void Fail(int code, const std::string &message)
{
    throw Failure{code, message};
}

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail(4, "cannot open " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        Fail(4, "cannot read " + path);
    return data;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &data)
{
    const std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        Fail(5, "cannot write " + path + ": " + std::strerror(errno));
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        Fail(5, "cannot write " + path);
    }
}

uint32_t ParseNumber(const std::string &option, const std::string &text, uint64_t max)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || v > max)
        Fail(2, option + " needs a number up to " + std::to_string(max) + ", not '" + text + "'");
    return uint32_t(v);
}

int Run(int argc, char **argv)
{
    std::string encodeOnly, output;
    stubpack::EncodeOptions opts;
    int lc = -1, lp = -1, pb = -1;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&]() -> const std::string & {
            if (i + 1 >= args.size())
                Fail(2, a + " needs a value");
            return args[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--encode-only") {
            encodeOnly = value();
        } else if (a == "-o" || a == "--output") {
            output = value();
        } else if (a == "--lc") {
            lc = int(ParseNumber(a, value(), 4));
        } else if (a == "--lp") {
            lp = int(ParseNumber(a, value(), 4));
        } else if (a == "--pb") {
            pb = int(ParseNumber(a, value(), 4));
        } else if (a == "--dict") {
            opts.dictionarySize = ParseNumber(a, value(), stubpack::kMaxDictionarySize);
        } else if (a == "--nice") {
            opts.niceLength = ParseNumber(a, value(), 273);
        } else {
            Fail(2, "unknown argument '" + a + "' (see --help)");
        }
    }
    if ((lc >= 0) != (lp >= 0) || (lc >= 0) != (pb >= 0))
        Fail(2, "--lc, --lp and --pb go together");
    if (lc >= 0)
        opts.properties = stubpack::LcLpPb{uint32_t(lc), uint32_t(lp), uint32_t(pb)};
    if (encodeOnly.empty() || output.empty())
        Fail(2, "nothing to do (see --help)");
    const std::vector<uint8_t> in = ReadFile(encodeOnly);
    std::vector<uint8_t> payload;
    try {
        payload = stubpack::EncodePayload(in.data(), in.size(), opts);
    } catch (const std::invalid_argument &e) {
        Fail(2, e.what());
    }
    WriteFile(output, payload);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return Run(argc, argv);
    } catch (const Failure &f) {
        std::fprintf(stderr, "stubpack: %s\n", f.message.c_str());
        return f.code;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "stubpack: %s\n", e.what());
        return 1;
    }
}
