// Reading the real tags of web and SSH songs known only by their file names.
#include "app/sources/web_source.h"

namespace hv {

// The reading itself joins with its own change; until then nothing is read.
Task<void> WebSource::enrich(Library&, MetadataLookup&) {
  co_return;
}

}  // namespace hv
