// Whom the updater trusts: the signing public key and the signer name, fixed
// when the program is built. Tests hand in their own.
#pragma once

#include <string>

namespace dax::desktop {

struct UpdateTrust {
  std::string public_key_hex;  // empty: nothing is ever trusted
  std::string publisher;
};

UpdateTrust builtin_update_trust();

}  // namespace dax::desktop
