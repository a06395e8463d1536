// The links of a web folder listing, found by a scanner that reads each byte once: pages
// are up to 16 MiB and can carry a megabyte-long inline picture in one attribute.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv {

/// Every quoted `href` value of `html` in page order ("&amp;" read as "&"), each running to
/// the quote it opened with. Attribute names match in any case with space around "="; empty
/// values and values with a "#" (a place on a page, never a file of the folder) are left out.
std::vector<std::string> pageLinks(std::string_view html);

}  // namespace hv
