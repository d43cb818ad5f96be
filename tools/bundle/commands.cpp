/*
 * Carries out the bundle tool's commands and holds the table that describes them. Each table entry
 * pairs a syntax with the function that takes the command line parsed from it, so the functions
 * rely on the operand count being checked already and look options up by the names in the table.
 * They turn option text into raw digests, signatures and numbers, hand the work on archives and
 * key files to helpers, and print the outcome. A failed check is a returned status, while input
 * that stops a command is an exception.
 */
#include "tools/bundle/commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/storage/base64.h"
#include "app/storage/ed25519.h"
#include "app/storage/hex.h"
#include "app/storage/sha256.h"
#include "tools/bundle/archive_seal.h"
#include "tools/bundle/deterministic_zip.h"
#include "tools/bundle/key_files.h"

namespace brevina::bundle {

namespace {

// The text is passed as an argument and not as the format, so a "%" in a file name prints as it
// stands.
void printLine(std::FILE* stream, const std::string& line) { std::fprintf(stream, "%s\n", line.c_str()); }

ExitStatus keygen(const CommandLine& line) {
    const std::string name = line.requiredOption("out");
    const KeyFilePaths paths = KeyFilePaths::named(name);
    const ed25519::KeyPair pair = ed25519::generateKeyPair();
    // The files are written before anything is printed, so a refusal to overwrite does not follow
    // a message of success.
    writeNewKeyPair(paths, pair);
    printLine(stdout, "wrote " + paths.privateKey.string() + " (private key, mode 0600: keep it secret) and " +
                          paths.publicKey.string());
    printLine(stdout, "public key for BREVINA_SDK_PUBLIC_KEYS: " + base64::encode(pair.publicKey));
    return ExitStatus::ok;
}

ExitStatus pack(const CommandLine& line) {
    const std::string output = line.requiredOption("out");
    // The parser has made sure that operand 0 exists. The archive is complete when this call
    // returns, so the lines printed below describe a finished file.
    const PackSummary summary = packDirectory(line.operand(0), output, line.hasSwitch("include-hidden"));
    for (const std::string& name : summary.leftOut)
        printLine(stdout, "left out hidden " + name + " (--include-hidden packs it)");
    printLine(stdout, output + ": " + std::to_string(summary.files) + " files, " +
                          std::to_string(summary.directories) + " directories, " + std::to_string(summary.bytes) +
                          " bytes before compression");
    return ExitStatus::ok;
}

// Accepts "0" and "12", but not "", "+5", "-1" or "007". At most 19 digits pass, and the largest
// such number, 9999999999999999999, is below the 64-bit maximum of 18446744073709551615, so stoull
// cannot overflow.
std::uint64_t versionNumber(const std::string& text) {
    const bool digitsOnly = !text.empty() && text.size() <= 19 &&
                            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digitsOnly || (text.size() > 1 && text[0] == '0'))
        throw ToolError("--version \"" + text + "\": expected a whole number without leading zeros");
    return std::stoull(text);
}

// The SDK id and version a signature names: both are required with it.
ReleaseName releaseName(const CommandLine& line) {
    const std::string id = line.requiredOption("id");
    return {.sdkId = id, .version = versionNumber(line.requiredOption("version"))};
}

ExitStatus sign(const CommandLine& line) {
    // The key is read before the archive is touched, so a bad key file stops the command without
    // hashing what may be a large file.
    const std::string privateKey = readPrivateKey(line.requiredOption("key"));
    printLine(stdout, sealArchive(line.operand(0), privateKey, releaseName(line)).jsonMembers());
    return ExitStatus::ok;
}

std::optional<std::string> expectedDigest(const CommandLine& line) {
    const std::optional<std::string> text = line.option("sha256");
    if (!text) return std::nullopt;
    try {
        // Bad digits make decodeHex throw, and a wrong length fails the size test: 62 digits, for
        // example, give only 31 bytes. Both cases fall through to the one error below, which is
        // why the handler is empty.
        std::string digest = decodeHex(*text);
        if (digest.size() == Sha256::digestSize) return digest;
    } catch (const std::invalid_argument&) {
    }
    throw ToolError("--sha256 \"" + *text + "\": expected 64 hexadecimal digits");
}

std::optional<std::string> expectedSignature(const CommandLine& line) {
    const std::optional<std::string> text = line.option("signature");
    if (!text) return std::nullopt;
    // Text can be valid base64 and still have the wrong length, so the decoded size is checked
    // too.
    std::optional<std::string> signature = base64::decode(*text);
    if (!signature || signature->size() != ed25519::signatureSize)
        throw ToolError("--signature \"" + *text + "\": expected the base64 of a 64-byte Ed25519 signature");
    return signature;
}

ExitStatus verify(const CommandLine& line) {
    // Both options are decoded before the archive is opened, so a mistyped value is reported as
    // such and not as an archive that fails its check.
    SealCheck check{.sha256 = expectedDigest(line), .signature = expectedSignature(line)};
    if (!check.sha256 && !check.signature) throw UsageError("verify: give --sha256, --signature or both");
    const std::optional<std::string> keys = line.option("pub");
    if (check.signature && !keys) throw UsageError("verify: --signature needs --pub");
    if (keys) check.publicKeys = readPublicKeys(*keys);
    // The id and version are demanded only with a signature, because a digest comparison does not
    // depend on them.
    if (check.signature) check.release = releaseName(line);

    const SealCheckResult result = checkArchiveSeal(line.operand(0), check);
    printLine(result.passed ? stdout : stderr, result.summary);
    // A mismatch is an ordinary result with its own status and goes to standard error, so standard
    // output carries the summary only when the check passed.
    return result.passed ? ExitStatus::ok : ExitStatus::checkFailed;
}

}  // namespace

const std::vector<Command>& allCommands() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. An option lists its long name, short name and switch flag; '\0' stands for no short
    // name and is also what lets include-hidden reach the third place. The functions above look
    // options up by these long names, so a renamed option must change in both places.
    static const std::vector<Command> commands = {
        {{"keygen", {}, {{"out", 'o'}}},
         "  keygen --out NAME\n"
         "      Writes a new Ed25519 key pair: NAME.key (the private key, mode 0600)\n"
         "      and NAME.pub. Refuses to overwrite either file.\n",
         keygen},
        {{"pack", {"DIR"}, {{"out", 'o'}, {"include-hidden", '\0', true}}},
         "  pack DIR -o ARCHIVE [--include-hidden]\n"
         "      Packs DIR into a deterministic ZIP archive: sorted entries, fixed\n"
         "      times and modes, so the same content gives the same bytes.\n"
         "      Refuses symbolic links and special files. Leaves out hidden files\n"
         "      and directories (.git, .env, ...) and lists them, unless\n"
         "      --include-hidden is given.\n",
         pack},
        {{"sign", {"ARCHIVE"}, {{"key", 'k'}, {"id", '\0'}, {"version", '\0'}}},
         "  sign ARCHIVE --key FILE --id SDK_ID --version N\n"
         "      Prints the \"sha256\", \"size\", \"version\" and \"signature\" members\n"
         "      for the SDK's entry in the configuration document; FILE is a .key\n"
         "      file. The signature binds the archive to SDK_ID and release N; give\n"
         "      each release a higher N than the one before (the application\n"
         "      refuses a version lower than one it installed).\n",
         sign},
        {{"verify", {"ARCHIVE"},
          {{"pub", 'p'}, {"sha256", '\0'}, {"signature", '\0'}, {"id", '\0'}, {"version", '\0'}}},
         "  verify ARCHIVE [--pub KEY] [--sha256 HEX] [--signature BASE64 --id SDK_ID --version N]\n"
         "      Checks the archive against the members of its entry (at least one).\n"
         "      KEY (needed with --signature) is a .pub file or the base64 key,\n"
         "      or several keys separated by commas, as in BREVINA_SDK_PUBLIC_KEYS.\n",
         verify},
    };
    return commands;
}

}  // namespace brevina::bundle
