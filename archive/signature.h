// Signed reviews of a record: Ed25519 (libsodium) over the record's content digest, the meaning
// (reviewed, approved, rejected), the time, the signer's name and the comment. Each user's key
// pair lives in the user's configuration folder: the private key sealed with a key derived from
// a passphrase (Argon2id, then XSalsa20-Poly1305), in a file only its owner can read; the public
// key beside it. Files of trusted public keys (one system-wide, one per user) say whose
// signatures count. A signature is kept as a "signed" entry of the audit trail.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/audit.h"

namespace archive {

using PublicKey = std::array<std::uint8_t, 32>;
using SignatureBytes = std::array<std::uint8_t, 64>;

// The meanings a signature may carry.
bool IsSignatureMeaning(std::string_view meaning);
inline constexpr std::array<std::string_view, 3> kSignatureMeanings = {"reviewed", "approved",
                                                                       "rejected"};

// What is signed.
struct SignedStatement {
    Sha256Digest recordSha256{};
    std::string meaning;
    UnixSeconds at = 0;
    std::string signer;  // the printed name
    std::string comment;
};

// The exact bytes an Ed25519 signature covers: "vistrel signature 1\n", then one line each
// "record <hex>", "meaning <m>", "time <unix seconds>", "signer <name>", "comment <text>", each
// ending in "\n" (name and comment hold no line break: they are refused with one).
std::string SignedMessage(const SignedStatement& statement);

// A statement with its signature and the key that made it.
struct Signature {
    SignedStatement statement;
    PublicKey publicKey{};
    SignatureBytes signature{};
};

// The key's fingerprint: the first 16 bytes of the SHA-256 of the public key, in hex groups of
// four ("1a2b 3c4d ...").
std::string Fingerprint(const PublicKey& key);

// Whether signature is a valid Ed25519 signature by its key over its statement.
bool SignatureValid(const Signature& signature);

// The signature as the details of a "signed" audit entry, and back (none when malformed).
nlohmann::json SignatureJson(const Signature& signature);
std::optional<Signature> SignatureFromJson(const nlohmann::json& json);

// Where the key files go: $XDG_CONFIG_HOME/vistrel/ (an absolute one), else ~/.config/vistrel/;
// "" without a home folder. signing-key (private, 0600) and signing-key.pub in it.
std::string UserKeyFolder();
inline constexpr std::string_view kPrivateKeyFile = "signing-key";
inline constexpr std::string_view kPublicKeyFile = "signing-key.pub";
inline constexpr std::string_view kTrustedKeysFile = "trusted-keys";
inline constexpr std::string_view kSystemTrustedKeys = "/etc/vistrel/trusted-keys";

struct KeyResult {
    std::string error;  // empty: done
    PublicKey publicKey{};
    std::string name;
};

// Makes a new key pair for name in folder (the user's one when empty), its private key sealed
// with passphrase; refuses to replace an existing key, an empty passphrase and a name with a
// line break.
KeyResult CreateKeyPair(const std::string& name, std::string_view passphrase,
                        const std::string& folder = {});

// The public key and name of folder's key pair.
KeyResult ReadPublicKey(const std::string& folder = {});

// Signs statement (its signer set to the key's name) with the private key of folder, unsealed
// with passphrase. error "wrong passphrase" when it does not open the key.
struct SignResult {
    std::string error;
    Signature signature;
};
SignResult SignStatement(SignedStatement statement, std::string_view passphrase,
                         const std::string& folder = {});

// One trusted key: a line "<public key in hex> <name>" of a trusted keys file ("#" starts a
// comment line).
struct TrustedKey {
    PublicKey publicKey{};
    std::string name;
    std::string file;  // where it was found
};
// The keys of the system-wide file and the user's file (either may be missing); lines that are no
// key are skipped, each named in problems when given.
std::vector<TrustedKey> ReadTrustedKeys(const std::vector<std::string>& files,
                                        std::vector<std::string>* problems = nullptr);
std::vector<std::string> TrustedKeyFiles();

// A signature judged: valid over the record's digest, and by a trusted key.
struct SignatureCheck {
    bool valid = false;                    // the signature verifies over its statement
    bool matchesRecord = false;            // its digest is the record's
    std::optional<std::string> trustedAs;  // the trusted key's name, when trusted
    std::string problem;                   // empty when valid, matching and trusted
};
SignatureCheck CheckSignature(const Signature& signature, const Sha256Digest& recordSha256,
                              const std::vector<TrustedKey>& trusted);

// The signatures among a record's trail entries, oldest first, each judged against the record's
// digest (CheckSignature); a "signed" entry whose details hold no signature is left out (the
// trail's check reports it).
struct JudgedSignature {
    std::int64_t seq = 0;  // the trail entry that keeps it
    Signature signature;
    SignatureCheck check;
};
std::vector<JudgedSignature> JudgeSignatures(const std::vector<AuditEntry>& entries,
                                             const Sha256Digest& recordSha256,
                                             const std::vector<TrustedKey>& trusted);

}  // namespace archive
