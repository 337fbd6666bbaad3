// vistrel-cli keys and sign: a user's signing key pair, and a signed review of an archived
// record (reviewed, approved or rejected, with a comment), kept as an entry of the audit trail.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "archive/signature.h"
#include "archive/sqlite_store.h"
#include "cli/commands.h"
#include "cli/record_json.h"

namespace cli {
namespace {

struct SignOptions {
    std::string name;
    std::string passphraseFile;
    std::int64_t id = 0;
    std::string meaning;
    std::string comment;
    bool json = false;
};

// A passphrase: the first line of file, or of standard input (read without echo from a
// terminal, after prompt on standard error).
std::optional<std::string> ReadPassphrase(const std::string& file, const std::string& prompt) {
    std::string line;
    if (!file.empty()) {
        std::ifstream in(file);
        if (!in || !std::getline(in, line)) {
            PrintError("--passphrase-file: cannot read " + file);
            return std::nullopt;
        }
        return line;
    }
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (!read) {
        PrintError("no passphrase on standard input");
        return std::nullopt;
    }
    return line;
}

int RunKeysNew(const SignOptions& o) {
    const auto passphrase = ReadPassphrase(o.passphraseFile, "Passphrase for the new key: ");
    if (!passphrase) return kExitUsage;
    if (o.passphraseFile.empty() && ::isatty(STDIN_FILENO) == 1) {
        const auto again = ReadPassphrase({}, "The same passphrase again: ");
        if (!again || *again != *passphrase) {
            PrintError("keys: the passphrases differ; no key made");
            return kExitUsage;
        }
    }
    const archive::KeyResult made = archive::CreateKeyPair(o.name, *passphrase);
    if (!made.error.empty()) {
        PrintError("keys: " + made.error);
        return kExitFailed;
    }
    PrintOut("fingerprint " + archive::Fingerprint(made.publicKey));
    PrintOut("trusted-keys line: " + archive::Hex(made.publicKey) + " " + made.name);
    return kExitOk;
}

int RunKeysShow(const SignOptions& o) {
    const archive::KeyResult key = archive::ReadPublicKey();
    if (!key.error.empty()) {
        PrintError("keys: " + key.error);
        return kExitFailed;
    }
    if (o.json) {
        PrintOut(JsonText(Json{{"name", key.name},
                               {"public_key", archive::Hex(key.publicKey)},
                               {"fingerprint", archive::Fingerprint(key.publicKey)}},
                          2));
        return kExitOk;
    }
    PrintOut("name         " + key.name);
    PrintOut("fingerprint  " + archive::Fingerprint(key.publicKey));
    PrintOut("public key   " + archive::Hex(key.publicKey));
    return kExitOk;
}

int RunSign(const SignOptions& o) {
    const auto passphrase = ReadPassphrase(o.passphraseFile, "Passphrase of your signing key: ");
    if (!passphrase) return kExitUsage;
    std::int64_t seq = 0;
    const archive::SignResult signed_ =
        archive::SignArchivedRecord(o.id, o.meaning, o.comment, *passphrase, {}, {}, &seq);
    if (!signed_.error.empty()) {
        PrintError("sign: " + signed_.error);
        return kExitFailed;
    }
    PrintOut(signed_.signature.statement.meaning + " by " + signed_.signature.statement.signer +
             " (" + archive::Fingerprint(signed_.signature.publicKey) + "), entry " +
             std::to_string(seq));
    return kExitOk;
}

}  // namespace

void AddSignCommands(CLI::App& app, Context& context) {
    auto o = std::make_shared<SignOptions>();
    CLI::App* keys = app.add_subcommand("keys", "Make or show your signing key pair");
    keys->require_subcommand(1);
    keys->footer(
        "The key pair lives in $XDG_CONFIG_HOME/vistrel/ (~/.config/vistrel/): signing-key, "
        "the private key sealed with your passphrase and readable only by you, and "
        "signing-key.pub. Whose signatures count is said by /etc/vistrel/trusted-keys and "
        "~/.config/vistrel/trusted-keys: one line per key, its public key in hex, a space and "
        "the signer's name.");
    CLI::App* make = keys->add_subcommand("new", "Make a key pair (once)");
    make->add_option("--name", o->name, "your printed name, as signatures show it")->required();
    make->add_option("--passphrase-file", o->passphraseFile,
                     "read the passphrase from this file's first line (default: standard input, "
                     "asked twice on a terminal)");
    make->callback([&context, o] { context.run = [o] { return RunKeysNew(*o); }; });
    CLI::App* show = keys->add_subcommand("show", "Show your public key and its fingerprint");
    show->add_flag("--json", o->json, "print it as JSON");
    show->callback([&context, o] { context.run = [o] { return RunKeysShow(*o); }; });

    CLI::App* sign =
        app.add_subcommand("sign", "Sign an archived record as reviewed, approved or rejected");
    sign->add_option("id", o->id, "the record's id, as archive list shows it")->required();
    std::vector<std::string> meanings(archive::kSignatureMeanings.begin(),
                                      archive::kSignatureMeanings.end());
    sign->add_option("--meaning", o->meaning, "what the signature means")
        ->required()
        ->check(CLI::IsMember(meanings));
    AddCommentOption(*sign, o->comment);
    sign->add_option("--passphrase-file", o->passphraseFile,
                     "read the passphrase from this file's first line (default: standard input)");
    sign->footer(
        "The Ed25519 signature covers the record's SHA-256 content digest, the meaning, the time "
        "(UTC), your name and the comment; it goes into the audit trail as a signed entry. "
        "Exit status: 0 signed; 1 no such record, no key, a wrong passphrase or the archive "
        "cannot be written; 2 a bad flag.\n"
        "\n"
        "Example:\n"
        "  vistrel-cli sign 12 --meaning approved --comment \"trip within limits\"");
    sign->callback([&context, o] { context.run = [o] { return RunSign(*o); }; });
}

}  // namespace cli
