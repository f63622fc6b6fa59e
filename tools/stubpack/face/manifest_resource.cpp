#include "manifest_resource.h"

#include "errors.h"

#include <expat.h>

#include <memory>

namespace stubpack {

namespace {

const char kAsmV1[] = "urn:schemas-microsoft-com:asm.v1";
const char kAsmV2[] = "urn:schemas-microsoft-com:asm.v2";
const char kAsmV3[] = "urn:schemas-microsoft-com:asm.v3";
const char kWindowsSettings2005[] = "http://schemas.microsoft.com/SMI/2005/WindowsSettings";
constexpr char kSeparator = '\x01'; // between a namespace and a local name; no XML name holds it

struct Name {
    std::string ns, local;
};

Name Split(const XML_Char *qualified)
{
    const std::string q = qualified;
    const size_t at = q.find(kSeparator);
    if (at == std::string::npos)
        return {"", q};
    return {q.substr(0, at), q.substr(at + 1)};
}

bool IsTrustNamespace(const std::string &ns)
{
    return ns == kAsmV2 || ns == kAsmV3;
}

struct Reader {
    std::vector<Name> open; // the elements from the root to the current one
    bool rootChecked = false;
    std::string rootFault;
    ManifestFacts facts;
    bool inDpiAware = false;
    XML_Parser parser = nullptr;
    // The line of an XML declaration with an empty version, which expat refuses itself only from
    // 2.8.3 on: refused here whatever the linked expat, so that both packers judge alike.
    unsigned long emptyVersionLine = 0;

    bool At(const std::vector<const char *> &locals) const
    {
        if (open.size() != locals.size())
            return false;
        for (size_t i = 0; i < locals.size(); ++i)
            if (open[i].local != locals[i])
                return false;
        return true;
    }

    void Start(const XML_Char *name, const XML_Char **attributes)
    {
        open.push_back(Split(name));
        auto attribute = [attributes](const char *wanted) -> const XML_Char * {
            for (size_t i = 0; attributes[i]; i += 2)
                if (std::string(attributes[i]) == wanted)
                    return attributes[i + 1];
            return nullptr;
        };
        if (open.size() == 1) {
            rootChecked = true;
            const XML_Char *version = attribute("manifestVersion");
            if (open[0].local != "assembly" || open[0].ns != kAsmV1)
                rootFault = "its root is not an assembly element in the " + std::string(kAsmV1) +
                            " namespace";
            else if (!version || std::string(version) != "1.0")
                rootFault = "its assembly element has no manifestVersion=\"1.0\"";
            return;
        }
        if (At({"assembly", "trustInfo", "security", "requestedPrivileges",
                "requestedExecutionLevel"}) &&
            IsTrustNamespace(open[1].ns)) {
            const XML_Char *level = attribute("level");
            facts.levelText = level ? level : "";
            facts.level = ParseLevel(facts.levelText);
        }
        inDpiAware = At({"assembly", "application", "windowsSettings", "dpiAware"}) &&
                     open[1].ns == kAsmV3 && open[3].ns == kWindowsSettings2005;
    }

    void End()
    {
        open.pop_back();
        inDpiAware = false;
    }

    void Text(const XML_Char *s, int length)
    {
        if (inDpiAware)
            facts.dpiAware.append(s, size_t(length));
    }
};

} // namespace

const char *LevelName(ExecutionLevel level)
{
    switch (level) {
    case ExecutionLevel::AsInvoker: return "asInvoker";
    case ExecutionLevel::HighestAvailable: return "highestAvailable";
    case ExecutionLevel::RequireAdministrator: return "requireAdministrator";
    }
    return "";
}

std::optional<ExecutionLevel> ParseLevel(const std::string &name)
{
    for (ExecutionLevel l : {ExecutionLevel::AsInvoker, ExecutionLevel::HighestAvailable,
                             ExecutionLevel::RequireAdministrator})
        if (name == LevelName(l))
            return l;
    return std::nullopt;
}

ManifestFacts ReadManifest(const std::vector<uint8_t> &xml)
{
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(
        XML_ParserCreateNS(nullptr, kSeparator), XML_ParserFree);
    if (!parser)
        throw std::bad_alloc();
    Reader reader;
    reader.parser = parser.get();
    XML_SetUserData(parser.get(), &reader);
    XML_SetXmlDeclHandler(parser.get(),
                          [](void *r, const XML_Char *version, const XML_Char *, int) {
                              Reader &reader = *static_cast<Reader *>(r);
                              if (version != nullptr && *version == '\0') {
                                  reader.emptyVersionLine = XML_GetCurrentLineNumber(reader.parser);
                                  XML_StopParser(reader.parser, XML_FALSE);
                              }
                          });
    XML_SetElementHandler(
        parser.get(),
        [](void *r, const XML_Char *name, const XML_Char **attributes) {
            static_cast<Reader *>(r)->Start(name, attributes);
        },
        [](void *r, const XML_Char *) { static_cast<Reader *>(r)->End(); });
    XML_SetCharacterDataHandler(parser.get(), [](void *r, const XML_Char *s, int length) {
        static_cast<Reader *>(r)->Text(s, length);
    });
    if (xml.size() > size_t(INT32_MAX))
        throw ResourceInputError("it is larger than 2 GiB");
    const bool parsed = XML_Parse(parser.get(), reinterpret_cast<const char *>(xml.data()),
                                  int(xml.size()), 1) == XML_STATUS_OK;
    if (reader.emptyVersionLine != 0)
        throw ResourceInputError(
            "it is not well-formed XML: " + std::string(XML_ErrorString(XML_ERROR_XML_DECL)) +
            " at line " + std::to_string(reader.emptyVersionLine));
    if (!parsed)
        throw ResourceInputError("it is not well-formed XML: " +
                                 std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) +
                                 " at line " +
                                 std::to_string(XML_GetCurrentLineNumber(parser.get())));
    if (!reader.rootFault.empty())
        throw ResourceInputError(reader.rootFault);
    return reader.facts;
}

std::vector<uint8_t> BuildManifest(ExecutionLevel level, bool dpiAware)
{
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
        "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
        "    <security>\n"
        "      <requestedPrivileges>\n"
        "        <requestedExecutionLevel level=\"" +
        std::string(LevelName(level)) +
        "\" uiAccess=\"false\"/>\n"
        "      </requestedPrivileges>\n"
        "    </security>\n"
        "  </trustInfo>\n"
        "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\n"
        "    <application>\n"
        "      <supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/><!-- Vista -->\n"
        "      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/><!-- 7 -->\n"
        "      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/><!-- 8 -->\n"
        "      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/><!-- 8.1 -->\n"
        "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/><!-- 10 and 11 -->\n"
        "    </application>\n"
        "  </compatibility>\n";
    // System awareness, not per monitor: the progress window does not redraw itself for a DPI
    // change, which per-monitor awareness would require.
    if (dpiAware)
        xml += "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
               "    <windowsSettings>\n"
               "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">"
               "true</dpiAware>\n"
               "    </windowsSettings>\n"
               "  </application>\n";
    xml += "</assembly>\n";
    return std::vector<uint8_t>(xml.begin(), xml.end());
}

} // namespace stubpack
