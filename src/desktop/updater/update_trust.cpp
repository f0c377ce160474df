/*
 * Hands out the signing key and publisher compiled in from the build settings.
 */
#include "updater/update_trust.hpp"

#include "build_settings.hpp"

namespace dax::desktop {

UpdateTrust builtin_update_trust() { return {build::kUpdatePublicKey, build::kUpdatePublisher}; }

}  // namespace dax::desktop
