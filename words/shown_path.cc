#include "words/shown_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "words/byte_quote.h"
#include "words/json_text.h"

namespace business {

std::string shownPath(std::string_view path) {
  // A JSON string cannot hold bytes that are not UTF-8; their quoted form gives them back.
  if (!isUtf8(path)) return quoteBytes(path);
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"') return quoteJson(path, true);
  }
  return std::string(path);
}

std::string systemErrorText(int error, LastComponent opened) {
  // A link that is not followed is reported by the system as too many levels of links.
  if (error == ELOOP && opened == LastComponent::NotFollowed)
    return "it is a symbolic link, which is not followed; name the file itself";
  return std::strerror(error);
}

std::string fileTypeName(std::uint32_t type) {
  switch (type) {
    case S_IFDIR:
      return "a directory";
    case S_IFLNK:
      return "a symbolic link";
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    default:
      return "a special file";
  }
}

}  // namespace business
