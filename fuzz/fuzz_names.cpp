// Any entry name: the suggested file name is always a bare name in the user's folder, on Linux
// and on Windows, and a name decodes to one UTF-16 unit per byte.

#include "require.h"

#include "archive/names.h"

#include <algorithm>
#include <string>

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string suggested = qb::suggestedFileName(name);
    require(suggested.empty() == name.empty(), "a name vanished or appeared");
    // At most the '_' in front of a device's name.
    require(suggested.size() <= name.size() + 1, "the suggestion grew");
    require(!qb::isReservedDeviceName(suggested), "a device's name stayed");
    require(suggested.empty() || (suggested.back() != '.' && suggested.back() != ' '),
            "a trailing dot or space stayed");
    for (const char c : suggested) {
        const auto u = static_cast<unsigned char>(c);
        require(u >= 0x20 && u != 0x7f, "a control character stayed");
        require(std::string("/\\<>:\"|?*").find(c) == std::string::npos,
                "a separator or forbidden character stayed");
    }
    require(suggested.empty() ||
                !std::all_of(suggested.begin(), suggested.end(), [](char c) { return c == '.'; }),
            "a name of dots alone stayed");
    require(suggested.empty() || suggested.front() != '~', "a home-folder name stayed");
    std::u16string decoded(size, u'\0');
    qb::decodeWindows1252(name, decoded.data());
    for (std::size_t i = 0; i < size; ++i)
        require(decoded[i] != 0 || data[i] == 0, "a byte decoded to nothing");
    return 0;
}
