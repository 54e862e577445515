// The update-signing key and the check of update signatures.
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/strings.h"
#include "qelo/internal/update/update_internal.h"

namespace update {

base::Result<std::string> ParsePublicKey(std::string_view text) {
  base::Result<std::string> key = base::Base64Decode(base::TrimSpace(text));
  // Base64 that decodes cleanly can still have the wrong length, so the size is checked too and a
  // returned key has exactly kEd25519PublicKeySize bytes.
  if (!key.ok() || key->size() != base::kEd25519PublicKeySize) {
    return base::NewError("invalid update public key");
  }
  return std::move(*key);
}

// Nothing is hashed here: message must already be the digest that was signed, not the file.
base::Error Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  base::Result<std::string> sig = base::Base64Decode(signature);
  if (!sig.ok() || !base::Ed25519Verify(publicKey, message, *sig)) {
    return base::NewError("the update is not signed with the app's key");
  }
  return {};
}

}  // namespace update
