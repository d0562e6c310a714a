// Placeholder until the Secret Service backend lands.
#include "platform/credentials.h"

namespace orv {

std::unique_ptr<CredentialStore> make_system_credential_store() {
  return std::make_unique<MemoryCredentialStore>();
}

}  // namespace orv
