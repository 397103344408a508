#include "library/readers/PhotoBookHelper.h"

namespace vistrel {

// The readers are filled in one layout at a time; until then every library reads as absent.
Value PhotoBookHelper::iPhotoFaces(const std::string &) { return {}; }
Value PhotoBookHelper::iPhotoFaces9(const std::string &) { return {}; }
Value PhotoBookHelper::iPhotoPlaces(const std::string &) { return {}; }
Value PhotoBookHelper::iPhotoPlaces9(const std::string &) { return {}; }
Value PhotoBookHelper::photoMasterList(const std::string &) { return {}; }

} // namespace vistrel
