#include "wizard_hints.h"

#include "bytes.h"
#include "payload_format.h"
#include "pe_image.h"

#include <algorithm>
#include <cctype>

namespace stubpack {

namespace {

std::string Lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool StartsWith(const std::string &s, const char *prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// The NUL-terminated name at rva, at most 256 characters; "" when it does not lie in the file.
std::string NameAt(const std::vector<uint8_t> &file, const PeHeaders &h, uint32_t rva)
{
    std::string name;
    for (uint32_t i = 0; i < 256; ++i) {
        const std::optional<size_t> at = h.FileOffset(rva + i, 1);
        if (!at || file[*at] == 0)
            return at ? name : "";
        name += char(file[*at]);
    }
    return "";
}

// Where the image ends in the file: past the headers and every section's raw data.
size_t ImageEnd(const PeHeaders &h)
{
    uint64_t end = h.sizeOfHeaders;
    for (const Section &s : h.sections)
        if (s.sizeOfRawData)
            end = std::max<uint64_t>(end, uint64_t(s.pointerToRawData) + s.sizeOfRawData);
    return size_t(end);
}

} // namespace

bool IsCRuntime(const std::string &dll)
{
    const std::string d = Lower(dll);
    for (const char *exact : {"msvcrt.dll", "msvcrtd.dll", "crtdll.dll", "ucrtbase.dll",
                              "ucrtbased.dll", "cygwin1.dll", "msys-2.0.dll"})
        if (d == exact)
            return true;
    if (StartsWith(d, "api-ms-win-crt-") || StartsWith(d, "vcruntime"))
        return true;
    // msvcr70.dll .. msvcr120.dll, msvcp60.dll .. msvcp140_2.dll, and their debug builds.
    return (StartsWith(d, "msvcr") || StartsWith(d, "msvcp")) && d.size() > 5 &&
           std::isdigit(static_cast<unsigned char>(d[5]));
}

std::vector<std::string> ImportedDlls(const std::vector<uint8_t> &file)
{
    std::vector<std::string> dlls;
    PeHeaders h;
    try {
        h = ParsePeHeaders(file);
    } catch (const PeError &) {
        return dlls;
    }
    const DataDirectory dir = h.Directory(kDirImport);
    // IMAGE_IMPORT_DESCRIPTOR: 20 bytes, the DLL's name at 12; a zeroed one ends the table.
    constexpr uint32_t kDescriptor = 20;
    for (uint32_t i = 0; dir.address && i < 4096; ++i) {
        const std::optional<size_t> at = h.FileOffset(dir.address + i * kDescriptor, kDescriptor);
        if (!at)
            break;
        const uint32_t nameRva = Le32(file, *at + 12);
        if (nameRva == 0 && Le32(file, *at + 16) == 0)
            break;
        const std::string name = NameAt(file, h, nameRva);
        if (!name.empty())
            dlls.push_back(name);
    }
    return dlls;
}

std::string InstallerSystem(const std::vector<uint8_t> &file)
{
    PeHeaders h;
    try {
        h = ParsePeHeaders(file);
    } catch (const PeError &) {
        return "";
    }
    // What makensis appends to its installer: a header with 0xDEADBEEF and "NullsoftInst".
    static const uint8_t nsis[] = {0xef, 0xbe, 0xad, 0xde, 'N', 'u', 'l', 'l',
                                   's',  'o',  'f',  't',  'I', 'n', 's', 't'};
    const size_t end = ImageEnd(h);
    if (end < file.size() && std::search(file.begin() + long(end), file.end(), std::begin(nsis),
                                         std::end(nsis)) != file.end())
        return "NSIS";
    return "";
}

std::vector<std::string> WizardHints(const std::string &path, const std::vector<uint8_t> &file,
                                     uint32_t setupOptions)
{
    std::vector<std::string> hints;
    // The setup gives the wizard its arguments with no program name in front.
    const std::string loses =
        ": Setup.exe /S would reach it without /S. Give --wizard-name-first, which "
        "starts it with its own path in front, as Windows starts a program";
    if (!(setupOptions & kOptionWizardNameFirst)) {
        const std::string installer = InstallerSystem(file);
        std::string runtime;
        for (const std::string &dll : ImportedDlls(file))
            if (runtime.empty() && IsCRuntime(dll))
                runtime = dll;
        if (!installer.empty())
            hints.push_back(
                "the wizard " + path + " is an installer made with " + installer +
                ", whose runtime takes the first word of its command line as its own name" + loses);
        else if (!runtime.empty())
            hints.push_back(
                "the wizard " + path + " imports " + runtime +
                ", a C runtime, whose argv and "
                "WinMain command line start after the first word, taken as the program's "
                "name: if the wizard reads its arguments there" +
                loses);
    }
    try {
        const PeHeaders h = ParsePeHeaders(file);
        if (h.pe32Plus)
            hints.push_back(
                "the wizard " + path +
                " is a 64-bit program (PE32+): the setup starts it on "
                "64-bit Windows only; on 32-bit Windows it cannot start, and the setup ends "
                "without a word");
    } catch (const PeError &) {
        // Not a PE file (--allow-any-payload): nothing to say about it.
    }
    return hints;
}

} // namespace stubpack
