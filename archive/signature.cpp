#include "archive/signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/locations.h"

namespace archive {
namespace {

bool Init() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> FixedFromHex(std::string_view text) {
    const auto bytes = FromHex(text);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string Folder(const std::string& folder) {
    return folder.empty() ? UserKeyFolder() : (folder.back() == '/' ? folder : folder + "/");
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().size() > 65536) return std::nullopt;
    return text.str();
}

// Writes text to path by a new file of mode, which must not exist yet.
std::string WriteNewFile(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return path + ": " + std::strerror(errno);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool synced = ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || !synced) {
        ::unlink(path.c_str());
        return path + ": cannot be written";
    }
    return {};
}

// The key that seals a private key: Argon2id over the passphrase and salt.
bool SealingKey(std::string_view passphrase, const std::vector<std::uint8_t>& salt,
                unsigned long long opslimit, std::size_t memlimit,
                std::array<std::uint8_t, crypto_secretbox_KEYBYTES>& key) {
    if (salt.size() != crypto_pwhash_SALTBYTES) return false;
    return crypto_pwhash(key.data(), key.size(), passphrase.data(), passphrase.size(), salt.data(),
                         opslimit, memlimit, crypto_pwhash_ALG_ARGON2ID13) == 0;
}

}  // namespace

bool IsSignatureMeaning(std::string_view meaning) {
    return std::find(kSignatureMeanings.begin(), kSignatureMeanings.end(), meaning) !=
           kSignatureMeanings.end();
}

std::string SignedMessage(const SignedStatement& s) {
    return "vistrel signature 1\nrecord " + Hex(s.recordSha256) + "\nmeaning " + s.meaning +
           "\ntime " + std::to_string(s.at) + "\nsigner " + s.signer + "\ncomment " + s.comment +
           "\n";
}

std::string Fingerprint(const PublicKey& key) {
    const Sha256Digest d = Sha256(key);
    const std::string hex = Hex(std::span(d).first(16));
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        if (i != 0) out += ' ';
        out += hex.substr(i, 4);
    }
    return out;
}

bool SignatureValid(const Signature& s) {
    if (!Init()) return false;
    const std::string message = SignedMessage(s.statement);
    return crypto_sign_verify_detached(s.signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), s.publicKey.data()) == 0;
}

nlohmann::json SignatureJson(const Signature& s) {
    return {{"record_sha256", Hex(s.statement.recordSha256)},
            {"meaning", s.statement.meaning},
            {"time", s.statement.at},
            {"signer", s.statement.signer},
            {"comment", s.statement.comment},
            {"public_key", Hex(s.publicKey)},
            {"fingerprint", Fingerprint(s.publicKey)},
            {"signature", Hex(s.signature)}};
}

std::optional<Signature> SignatureFromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto text = [&j](const char* key) -> std::optional<std::string> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto record = text("record_sha256");
    const auto meaning = text("meaning");
    const auto signer = text("signer");
    const auto comment = text("comment");
    const auto key = text("public_key");
    const auto signature = text("signature");
    const auto time = j.find("time");
    if (!record || !meaning || !signer || !comment || !key || !signature || time == j.end() ||
        !time->is_number_integer()) {
        return std::nullopt;
    }
    const auto recordBytes = FixedFromHex<32>(*record);
    const auto keyBytes = FixedFromHex<32>(*key);
    const auto signatureBytes = FixedFromHex<64>(*signature);
    if (!recordBytes || !keyBytes || !signatureBytes) return std::nullopt;
    Signature s;
    s.statement = {*recordBytes, *meaning, time->get<UnixSeconds>(), *signer, *comment};
    s.publicKey = *keyBytes;
    s.signature = *signatureBytes;
    return s;
}

std::string UserKeyFolder() {
    const platform::LocationFacts facts = platform::GatherLocationFacts();
    if (!facts.xdgConfigHome.empty() && facts.xdgConfigHome.front() == '/') {
        return facts.xdgConfigHome + "/vistrel/";
    }
    if (facts.home.empty() || facts.home.front() != '/') return {};
    return facts.home + "/.config/vistrel/";
}

KeyResult CreateKeyPair(const std::string& name, std::string_view passphrase,
                        const std::string& folder) {
    KeyResult result;
    if (!Init()) return {"the cryptography library cannot start", {}, {}};
    if (name.empty() || HasLineBreak(name)) {
        return {"a signer's name is one line of text", {}, {}};
    }
    if (passphrase.empty()) return {"an empty passphrase protects nothing", {}, {}};
    const std::string dir = Folder(folder);
    if (dir.empty()) return {"no folder for the key (HOME is not set)", {}, {}};
    if (!platform::MakeDirectories(dir.substr(0, dir.size() - 1), platform::kPrivateFolderMode)) {
        return {"cannot make the folder " + dir, {}, {}};
    }
    const std::string privatePath = dir + std::string(kPrivateKeyFile);
    const std::string publicPath = dir + std::string(kPublicKeyFile);
    if (::access(privatePath.c_str(), F_OK) == 0 || ::access(publicPath.c_str(), F_OK) == 0) {
        return {"a key pair is there already: " + privatePath, {}, {}};
    }
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    randombytes_buf(seed.data(), seed.size());
    crypto_sign_seed_keypair(result.publicKey.data(), secret.data(), seed.data());
    sodium_memzero(secret.data(), secret.size());

    std::vector<std::uint8_t> salt(crypto_pwhash_SALTBYTES);
    randombytes_buf(salt.data(), salt.size());
    std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    const unsigned long long opslimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const std::size_t memlimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    std::array<std::uint8_t, crypto_secretbox_KEYBYTES> key{};
    if (!SealingKey(passphrase, salt, opslimit, memlimit, key)) {
        sodium_memzero(seed.data(), seed.size());
        return {"not enough memory to protect the key", {}, {}};
    }
    std::vector<std::uint8_t> sealed(seed.size() + crypto_secretbox_MACBYTES);
    crypto_secretbox_easy(sealed.data(), seed.data(), seed.size(), nonce.data(), key.data());
    sodium_memzero(seed.data(), seed.size());
    sodium_memzero(key.data(), key.size());

    const nlohmann::json privateJson = {{"format", "vistrel signing key 1"},
                                        {"name", name},
                                        {"public_key", Hex(result.publicKey)},
                                        {"kdf", "argon2id13"},
                                        {"opslimit", opslimit},
                                        {"memlimit", memlimit},
                                        {"salt", Hex(salt)},
                                        {"nonce", Hex(nonce)},
                                        {"sealed_seed", Hex(sealed)}};
    const nlohmann::json publicJson = {{"format", "vistrel public key 1"},
                                       {"name", name},
                                       {"public_key", Hex(result.publicKey)},
                                       {"fingerprint", Fingerprint(result.publicKey)}};
    if (std::string error = WriteNewFile(privatePath, privateJson.dump(2) + "\n", 0600);
        !error.empty()) {
        return {error, {}, {}};
    }
    if (std::string error = WriteNewFile(publicPath, publicJson.dump(2) + "\n", 0644);
        !error.empty()) {
        ::unlink(privatePath.c_str());
        return {error, {}, {}};
    }
    result.name = name;
    return result;
}

KeyResult ReadPublicKey(const std::string& folder) {
    const std::string path = Folder(folder) + std::string(kPublicKeyFile);
    const auto text = ReadSmallFile(path);
    if (!text) return {"no key pair: " + path + " (vistrel-cli keys new makes one)", {}, {}};
    const nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
    const auto key = j.is_object() && j.contains("public_key") && j["public_key"].is_string()
                         ? FixedFromHex<32>(j["public_key"].get<std::string>())
                         : std::nullopt;
    if (!key || !j.contains("name") || !j["name"].is_string()) {
        return {path + " is not a public key file", {}, {}};
    }
    return {{}, *key, j["name"].get<std::string>()};
}

SignResult SignStatement(SignedStatement statement, std::string_view passphrase,
                         const std::string& folder) {
    SignResult result;
    if (!Init()) return {"the cryptography library cannot start", {}};
    const std::string path = Folder(folder) + std::string(kPrivateKeyFile);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {"no key pair: " + path + " (vistrel-cli keys new makes one)", {}};
    }
    // A private key others can read is no longer only its owner's.
    if ((st.st_mode & 077) != 0) {
        return {path + " can be read by others (chmod 600 it, or make a new key)", {}};
    }
    const auto text = ReadSmallFile(path);
    const nlohmann::json j = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    const auto field = [&j](const char* key) -> std::string {
        return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                                      : std::string();
    };
    const auto salt = FromHex(field("salt"));
    const auto nonce = FixedFromHex<crypto_secretbox_NONCEBYTES>(field("nonce"));
    const auto sealed = FromHex(field("sealed_seed"));
    const auto publicKey = FixedFromHex<32>(field("public_key"));
    const std::string name = field("name");
    if (!salt || !nonce || !sealed || !publicKey || name.empty() ||
        sealed->size() != crypto_sign_SEEDBYTES + crypto_secretbox_MACBYTES ||
        !j["opslimit"].is_number_unsigned() || !j["memlimit"].is_number_unsigned()) {
        return {path + " is not a signing key file", {}};
    }
    const auto opslimit = j["opslimit"].get<unsigned long long>();
    const auto memlimit = j["memlimit"].get<std::size_t>();
    if (opslimit > crypto_pwhash_OPSLIMIT_SENSITIVE ||
        memlimit > crypto_pwhash_MEMLIMIT_SENSITIVE) {
        return {path + " asks for more work than a key of this program", {}};
    }
    std::array<std::uint8_t, crypto_secretbox_KEYBYTES> key{};
    if (!SealingKey(passphrase, *salt, opslimit, memlimit, key)) {
        return {"not enough memory to open the key", {}};
    }
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    const bool opened = crypto_secretbox_open_easy(seed.data(), sealed->data(), sealed->size(),
                                                   nonce->data(), key.data()) == 0;
    sodium_memzero(key.data(), key.size());
    if (!opened) return {"wrong passphrase", {}};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    PublicKey derived{};
    crypto_sign_seed_keypair(derived.data(), secret.data(), seed.data());
    sodium_memzero(seed.data(), seed.size());
    if (derived != *publicKey) {
        sodium_memzero(secret.data(), secret.size());
        return {path + ": its public key does not belong to its private key", {}};
    }
    if (HasLineBreak(statement.comment)) {
        sodium_memzero(secret.data(), secret.size());
        return {"a comment to sign is one line of text", {}};
    }
    statement.signer = name;
    result.signature.statement = std::move(statement);
    result.signature.publicKey = derived;
    const std::string message = SignedMessage(result.signature.statement);
    crypto_sign_detached(result.signature.signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret.data());
    sodium_memzero(secret.data(), secret.size());
    return result;
}

std::vector<std::string> TrustedKeyFiles() {
    std::vector<std::string> files{std::string(kSystemTrustedKeys)};
    if (const std::string user = UserKeyFolder(); !user.empty()) {
        files.push_back(user + std::string(kTrustedKeysFile));
    }
    return files;
}

std::vector<TrustedKey> ReadTrustedKeys(const std::vector<std::string>& files,
                                        std::vector<std::string>* problems) {
    std::vector<TrustedKey> keys;
    for (const std::string& file : files) {
        const auto text = ReadSmallFile(file);
        if (!text) continue;
        std::istringstream lines(*text);
        std::string line;
        int number = 0;
        while (std::getline(lines, line)) {
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line[start] == '#') continue;
            const std::size_t end = line.find_first_of(" \t", start);
            const auto key = FixedFromHex<32>(line.substr(start, end - start));
            std::string name;
            if (end != std::string::npos) {
                const std::size_t from = line.find_first_not_of(" \t", end);
                if (from != std::string::npos) name = line.substr(from);
            }
            if (!key) {
                if (problems != nullptr) {
                    problems->push_back(file + ":" + std::to_string(number) +
                                        ": not a public key (64 hex digits, then a name)");
                }
                continue;
            }
            keys.push_back({*key, name, file});
        }
    }
    return keys;
}

SignatureCheck CheckSignature(const Signature& signature, const Sha256Digest& recordSha256,
                              const std::vector<TrustedKey>& trusted) {
    SignatureCheck check;
    check.valid = SignatureValid(signature);
    check.matchesRecord = signature.statement.recordSha256 == recordSha256;
    for (const TrustedKey& t : trusted) {
        if (t.publicKey == signature.publicKey) check.trustedAs = t.name;
    }
    const std::string who = "the signature of " + signature.statement.signer + " (" +
                            Fingerprint(signature.publicKey) + ")";
    if (!check.valid) {
        check.problem = who + " is not valid: its statement or signature was changed";
    } else if (!check.matchesRecord) {
        check.problem = who + " is over other bytes than this record's";
    } else if (!check.trustedAs) {
        check.problem = who + " is by a key no trusted keys file names";
    }
    return check;
}

std::vector<JudgedSignature> JudgeSignatures(const std::vector<AuditEntry>& entries,
                                             const Sha256Digest& recordSha256,
                                             const std::vector<TrustedKey>& trusted) {
    std::vector<JudgedSignature> judged;
    for (const AuditEntry& e : entries) {
        if (e.kind != audit_kind::kSigned) continue;
        auto signature = SignatureFromJson(nlohmann::json::parse(e.details, nullptr, false));
        if (!signature) continue;
        SignatureCheck check = CheckSignature(*signature, recordSha256, trusted);
        judged.push_back({e.seq, std::move(*signature), std::move(check)});
    }
    return judged;
}

}  // namespace archive
