/*
 * Works out whether the running program can be replaced, checks a download's signature and swaps
 * the download in by rename. installPackage does not check the signature itself, so
 * verifySignature must have succeeded on the same file first. For an install folder it has
 * unpackArchive fill a new sibling folder, and the installed one stays untouched until the final
 * exchange. A failing step hands its reason up through `why`.
 */
#include "updates/update_package.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "app/text.h"

namespace fs = std::filesystem;

namespace jev {

namespace {

// Lets a failing step store its reason and return false in one statement; `why` may be null.
bool fail(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return false;
}

// Creating or renaming an entry needs write and search permission on the folder that holds it, not
// on the entry, hence both bits.
bool writableFolder(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

// EVP_DecodeBlock gives three bytes for every four characters and counts padding as zero bytes, so
// one byte is cut for each "=" at the end. A 32-byte key is 44 characters with one "=": 33 bytes
// decoded, 32 kept. White space is dropped before the length is tested.
std::optional<std::vector<unsigned char>> base64Decode(const std::string& text) {
    std::string t;
    for (const char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') t += c;
    if (t.empty() || t.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> out(t.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
    if (n < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(n);
    if (t.size() >= 1 && t[t.size() - 1] == '=') --size;
    if (t.size() >= 2 && t[t.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

// Closes the descriptor on each way out of a function, early returns included. Keep one object per
// descriptor: a copy would close it twice.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

InstallForm detectInstallForm(const std::optional<std::string>& appImageEnv, const fs::path& executable) {
    InstallForm form;
    std::error_code ec;
    if (appImageEnv && !appImageEnv->empty()) {
        const fs::path image(*appImageEnv);
        // symlink_status does not follow a link, so a path that is itself a link is passed over; a
        // rename would replace the link and not the program behind it.
        if (image.is_absolute() && fs::is_regular_file(fs::symlink_status(image, ec)) &&
            writableFolder(image.parent_path())) {
            form.kind = InstallForm::Kind::appImage;
            form.target = image;
            form.executable = image;
            return form;
        }
    }
    // For /opt/jev/bin/jevdomo this is /opt/jev. The parent must be writable to hold the new
    // folder and take the exchange, and the folder itself so that its old contents can be removed
    // afterwards.
    const fs::path folder = executable.parent_path().parent_path();
    if (!folder.empty() && executable.parent_path().filename() == "bin" &&
        fs::is_regular_file(fs::symlink_status(folder / kInstallMarker, ec)) &&
        !fs::is_symlink(fs::symlink_status(folder, ec)) && writableFolder(folder.parent_path()) &&
        writableFolder(folder)) {
        form.kind = InstallForm::Kind::installFolder;
        form.target = folder;
        form.executable = folder / "bin" / "jevdomo";
        return form;
    }
    form.executable = executable;
    return form;
}

bool verifySignature(const fs::path& file, const std::string& signatureBase64, const std::string& publicKeyBase64,
                     std::string* why) {
    const auto key = base64Decode(publicKeyBase64);
    if (!key || key->size() != 32) return fail(why, "this build has no usable update key");
    const auto signature = base64Decode(signatureBase64);
    if (!signature || signature->size() != 64) return fail(why, "the signature is not an Ed25519 signature");
    // O_NOFOLLOW refuses a link as the last part of the path, and fstat looks at the opened
    // descriptor, so the file tested is the one that is mapped.
    Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(why, "the download cannot be read");
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void* mapped = nullptr;
    // mmap refuses a length of zero, so an empty file is verified through this byte's address with
    // size 0.
    static const unsigned char empty = 0;
    if (size > 0) {
        mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in.fd, 0);
        if (mapped == MAP_FAILED) return fail(why, "the download cannot be read");
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 takes the whole message in one call and no separate digest, hence the null digest
    // and the mapping of the full file. Only a result of 1 is a match; OpenSSL reports errors with
    // other values, some negative, which a plain truth test would accept.
    bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                               mapped ? static_cast<const unsigned char*>(mapped) : &empty, size) == 1;
    if (mapped) ::munmap(mapped, size);
    return ok ? true : fail(why, "the signature does not match the download");
}

// ---- The archive ----------------------------------------------------------------------------------------------

namespace {

// Reads a number field of a tar header: leading spaces, octal digits, then nothing but spaces or
// NULs. "0000644" gives 420. A field without digits fails. `ok` is only ever set to false, so the
// caller must set it to true first.
std::uint64_t octal(const char* field, std::size_t size, bool* ok) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    while (i < size && field[i] == ' ') ++i;
    bool any = false;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
        // Above this bound the multiplication by 8 would lose the top bits.
        if (value > (UINT64_MAX >> 3)) {
            *ok = false;
            return 0;
        }
        value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
        any = true;
    }
    for (; i < size; ++i)
        if (field[i] != ' ' && field[i] != '\0') *ok = false;
    if (!any) *ok = false;
    return value;
}

// An entry's path inside the archive, normalised; none when it would leave the folder.
std::optional<fs::path> safeRelative(const std::string& name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    fs::path out;
    std::size_t at = 0;
    // The end of the text counts as a last slash, after which `at` passes the size and the loop
    // stops. "./bin//jevdomo" gives bin/jevdomo, while "a/../b" is refused although it would stay
    // inside. A name with no piece left gives none.
    while (at <= name.size()) {
        const std::size_t slash = std::min(name.find('/', at), name.size());
        const std::string piece = name.substr(at, slash - at);
        at = slash + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") return std::nullopt;
        out /= piece;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

// Works in one forward pass: a 512-byte header, then that entry's data filled up to whole blocks.
// The stream must stand at a header whenever the loop starts again, so data that is not wanted is
// still read.
bool unpackArchive(const fs::path& archive, const fs::path& into, const ArchiveLimits& limits, std::string* why) {
    std::unique_ptr<gzFile_s, decltype(&gzclose)> gz(gzopen(archive.c_str(), "rb"), gzclose);
    if (!gz) return fail(why, "the archive cannot be read");
    std::array<char, 512> block{};
    std::uint64_t total = 0, entries = 0;
    std::string longName;
    std::vector<char> buffer(1 << 16);
    while (true) {
        const int got = gzread(gz.get(), block.data(), block.size());
        // gzread returns fewer bytes at the end of the stream and -1 for damaged data; both fail
        // here, so an archive without its closing zero block is refused.
        if (got != static_cast<int>(block.size())) return fail(why, "the archive ends early");
        // This must come before the number fields are read, since a block of zeros has no digits
        // and would count as damaged.
        if (std::all_of(block.begin(), block.end(), [](char c) { return c == 0; })) return true;  // the end
        // Headers for long names and extended attributes count too, so a file with a long name
        // uses up two entries.
        if (++entries > limits.maxEntries) return fail(why, "the archive holds too many entries");
        bool ok = true;
        const std::uint64_t size = octal(&block[124], 12, &ok);
        if (!ok) return fail(why, "the archive has a damaged header");
        const char type = block[156];
        std::string name;
        if (!longName.empty()) {
            name = longName;
            longName.clear();
        } else {
            // Either field may be filled to its last byte without a NUL, so strnlen bounds the
            // read. The prefix has a meaning only in headers marked "ustar".
            const std::string prefix(&block[345], strnlen(&block[345], 155));
            name = std::string(&block[0], strnlen(&block[0], 100));
            if (std::memcmp(&block[257], "ustar", 5) == 0 && !prefix.empty()) name = prefix + "/" + name;
        }
        // Rounds up to whole blocks: 0 stays 0, 1 gives 512 and 513 gives 1024. Twelve octal
        // digits hold at most 36 bits, so the addition cannot wrap.
        const std::uint64_t padded = (size + 511) / 512 * 512;
        if (type == 'L') {  // a long name for the next entry
            // The size comes from the archive, so it is bounded before memory is set aside for it.
            if (size > 4096) return fail(why, "the archive has a damaged header");
            std::string text(padded, '\0');
            if (gzread(gz.get(), text.data(), static_cast<unsigned>(padded)) != static_cast<int>(padded))
                return fail(why, "the archive ends early");
            longName.assign(text.c_str(), strnlen(text.c_str(), size));
            continue;
        }
        if (type == 'x' || type == 'g') {  // extended attributes: not needed, skipped
            if (size > (1u << 20)) return fail(why, "the archive has a damaged header");
            std::string skip(padded, '\0');
            if (gzread(gz.get(), skip.data(), static_cast<unsigned>(padded)) != static_cast<int>(padded))
                return fail(why, "the archive ends early");
            continue;
        }
        const auto relative = safeRelative(name);
        if (!relative) return fail(why, "the archive names a path outside its folder: " + name);
        const fs::path path = into / *relative;
        std::error_code ec;
        if (type == '5') {
            fs::create_directories(path, ec);
            if (ec) return fail(why, "a folder of the archive cannot be made: " + ec.message());
            continue;
        }
        // Old tar archives mark a regular file with a NUL. Links end the unpacking because a link
        // made by one entry could lead a later entry's path out of `into`.
        if (type != '0' && type != '\0') return fail(why, "the archive holds something other than files and folders: " + name);
        total += size;
        // The declared size is counted before the file is created, so an entry that breaks the
        // limit writes nothing.
        if (total > limits.maxTotalBytes) return fail(why, "the archive unpacks to more than the limit");
        // Of the stored mode only the execute bits matter: any of them gives 0755, none gives
        // 0644, both still subject to the umask.
        const bool executable = (octal(&block[100], 8, &ok) & 0111) != 0;
        // An archive may list a file without an entry for its folder, so the parent is made here
        // as well.
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(why, "a folder of the archive cannot be made: " + ec.message());
        // O_EXCL makes a path that already exists an error, so a second entry of the same name
        // cannot overwrite the first.
        Fd out{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, executable ? 0755 : 0644)};
        if (out.fd < 0) return fail(why, "a file of the archive cannot be written: " + name);
        std::uint64_t left = padded;
        std::uint64_t data = size;
        // `left` counts the padded bytes to read and `data` the real ones to write. A size of
        // 70000 is padded to 70144: the first round reads and writes 65536, the second reads 4608
        // and writes 4464.
        while (left > 0) {
            const unsigned chunk = static_cast<unsigned>(std::min<std::uint64_t>(left, buffer.size()));
            if (gzread(gz.get(), buffer.data(), chunk) != static_cast<int>(chunk)) return fail(why, "the archive ends early");
            const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(data, chunk));
            // write may take fewer bytes than it was given, so the rest is offered again.
            for (std::size_t done = 0; done < keep;) {
                const ssize_t w = ::write(out.fd, buffer.data() + done, keep - done);
                if (w <= 0) return fail(why, "a file of the archive cannot be written: " + name);
                done += static_cast<std::size_t>(w);
            }
            data -= keep;
            left -= chunk;
        }
    }
}

bool installPackage(const InstallForm& form, const fs::path& download, const ArchiveLimits& limits, std::string* why) {
    std::error_code ec;
    if (form.kind == InstallForm::Kind::appImage) {
        // rename cannot cross file systems, and one shared folder rules that out. The paths are
        // compared as text, so both must be spelled alike.
        if (download.parent_path() != form.target.parent_path())
            return fail(why, "the download does not lie beside the program");
        // The mode is set before the rename, so the program can be run from the moment it appears
        // under its final name.
        if (::chmod(download.c_str(), 0755) != 0) return fail(why, "the new program cannot be made runnable");
        if (::rename(download.c_str(), form.target.c_str()) != 0)
            return fail(why, std::string("the new program cannot take the old one's place: ") + std::strerror(errno));
        return true;
    }
    if (form.kind != InstallForm::Kind::installFolder) return fail(why, "this installation is updated by its package manager");

    // For /opt/jev the pattern is /opt/.jev.new-XXXXXX, beside the target so that the exchange
    // stays on one file system. mkdtemp writes the final letters into its argument, hence the
    // writable copy ending in NUL.
    const std::string pattern = (form.target.parent_path() / ("." + form.target.filename().string() + ".new-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) return fail(why, "no folder for the new version can be made beside the program");
    // mkdtemp creates the folder with mode 0700. It will become the install folder itself, so its
    // mode is widened for other users.
    const fs::path fresh(name.data());
    ::chmod(fresh.c_str(), 0755);
    // Removes whatever lies at `fresh`: the new version before the exchange, the old one after it.
    // Errors are ignored, so leftovers do not turn a finished install into a failure.
    auto discard = [&fresh] {
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
    };
    if (!unpackArchive(download, fresh, limits, why)) {
        discard();
        return false;
    }
    // Tested before the exchange, because without the marker detectInstallForm would not recognise
    // the new folder at the next update.
    if (!fs::is_regular_file(fs::symlink_status(fresh / kInstallMarker, ec)) ||
        ::access((fresh / "bin" / "jevdomo").c_str(), X_OK) != 0) {
        discard();
        return fail(why, "the archive is not an install of this program");
    }
    // A plain rename cannot replace a folder that has contents. The exchange swaps both names in
    // one step, so the target path is never missing; where the file system does not support it,
    // the call fails and the old version stays.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, form.target.c_str(), RENAME_EXCHANGE) != 0) {
        // The reason is copied first because the removal in discard may change errno.
        const std::string reason = std::strerror(errno);
        discard();
        return fail(why, "the new version cannot take the old one's place: " + reason);
    }
    // The old version now lies where the new one was unpacked: a folder this update made, removed whole.
    discard();
    return true;
}

}  // namespace jev
