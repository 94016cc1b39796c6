/*
 * Seals and opens small secrets with AES-256-GCM under one key file per user. Sealing reads that
 * file, or makes one when it is absent or was damaged, then writes header, nonce, ciphertext and
 * tag as one blob; opening reads the same file, checks the blob's shape and only then decrypts. A
 * key file that fails the ownership, type or size checks is moved aside on either path, but only
 * sealing goes on to make a new one. Key bytes live in a local that wipes itself.
 */
#include "platform/secret_protection.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/file_error.h"
#include "platform/user_folders.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// Magic, version and the two length bytes make 4 + 1 + 2 = 7 bytes. Opening a blob uses the
// offsets 5, 6 and 7 as plain numbers, so a magic of another length must change those too.
constexpr std::string_view kMagic = "PVSB";
constexpr unsigned char kVersion = 1;
constexpr std::size_t kKeySize = 32;
// Twelve bytes is the IV length OpenSSL assumes for GCM, so neither direction sets it; another
// size would need an extra control call.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// The key bytes, wiped when they go out of scope.
struct Key {
    unsigned char bytes[kKeySize];
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Closes the descriptor on every way out, including the throws below. It must not be copied, as
// both copies would close the same number.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A full disk met while the key is written is said as one, naming the key.
void unless_disk_full(const fs::path& file, int err) {
    if (pavo_base::is_disk_full(std::error_code(err, std::generic_category())))
        throw pavo_base::DiskFullError(pavo_base::FileAccess::write, file,
                                       std::error_code(err, std::generic_category()));
}

[[noreturn]] void unavailable(const std::string& what, int err = 0) {
    std::string msg = "secret key unavailable: " + what;
    if (err) msg += std::string(": ") + std::strerror(err);
    throw SecretKeyUnavailable(msg);
}

// A key file that is no key of this user's goes aside whole (it may be
// looked at by hand) and the caller is told where.
[[noreturn]] void damaged(const fs::path& file) {
    const auto aside = pavo_base::set_aside(file, nullptr);
    if (!aside) unavailable("cannot move the damaged key file aside", aside.error().value());
    throw SecretKeyDamaged(file, *aside);
}

// Reads the key. Returns false when there is no key file; a damaged one is
// moved aside (SecretKeyDamaged).
bool read_key(const fs::path& file, Key& key) {
    // O_NOFOLLOW turns a link into ELOOP, and O_NONBLOCK keeps a FIFO under this name from
    // blocking the open until a writer comes.
    Fd f{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0) {
        if (errno == ENOENT) return false;
        // A link (refused: a key someone can swap is not this user's) or a
        // file this user may not read is no usable key.
        if (errno == ELOOP || errno == EACCES || errno == EPERM || errno == ENXIO) damaged(file);
        unavailable("cannot open the key file", errno);
    }
    // The checks ask the open descriptor, not the path, so they hold for the very file that is
    // read even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) unavailable("cannot inspect the key file", errno);
    // A key someone else planted or can swap is not this user's key.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) damaged(file);
    if (st.st_size != static_cast<off_t>(kKeySize)) damaged(file);
    std::size_t got = 0;
    while (got < kKeySize) {
        const ssize_t n = ::read(f.fd, key.bytes + got, kKeySize - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file shrank after its size was checked; errno says nothing then, so none
        // is reported.
        if (n <= 0) unavailable("cannot read the key file", n < 0 ? errno : 0);
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void make_private_folder(const fs::path& folder) {
    std::error_code ec;
    // The error is dropped because a parent that could not be made lets the mkdir below fail with
    // the reason. Only the last folder gets mode 0700.
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) unavailable("cannot create the key folder", errno);
    // lstat does not follow links, so a link to a folder is refused here although mkdir reported
    // just EEXIST.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) unavailable("the key folder is not a folder");
}

// Makes a new key and publishes it with link(), so that of two processes
// creating a key at once exactly one key wins and both use it.
void create_key(const fs::path& file, Key& key) {
    make_private_folder(file.parent_path());
    if (RAND_bytes(key.bytes, kKeySize) != 1) unavailable("no random source");
    static std::atomic<unsigned> counter{0};
    // The process id keeps processes apart and the counter keeps threads apart, as in
    // "secret-protection.key.4321.1.new". It lies in the key's own folder because link() cannot
    // cross file systems.
    const fs::path temp = file.string() + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".new";
    {
        Fd f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (f.fd < 0) {
            const int err = errno;
            unless_disk_full(file, err);
            unavailable("cannot create the key file", err);
        }
        // fchmod sets the exact mode whatever the umask took away, and fsync comes before link()
        // so that the final name is not given to bytes still unwritten.
        if (::fchmod(f.fd, 0600) != 0 || ::write(f.fd, key.bytes, kKeySize) != static_cast<ssize_t>(kKeySize) ||
            ::fsync(f.fd) != 0) {
            const int err = errno;
            ::unlink(temp.c_str());
            unless_disk_full(file, err);
            unavailable("cannot write the key file", err);
        }
    }
    // Unlike rename(), link() does not replace an existing file. On EEXIST another creator won,
    // and its key is read over the bytes made here.
    const int linked = ::link(temp.c_str(), file.c_str());
    // Saved before unlink, which may change errno.
    const int err = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        unless_disk_full(file, err);
        if (err != EEXIST) unavailable("cannot store the key file", err);
        if (!read_key(file, key)) unavailable("the key file vanished");
    }
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string header(std::string_view description) {
    // The length field has two bytes: 300 is stored as 0x01 0x2C, and 65535 is the most it can
    // hold.
    if (description.size() > 0xFFFF) throw std::length_error("secret description too long");
    std::string h(kMagic);
    h.push_back(static_cast<char>(kVersion));
    h.push_back(static_cast<char>((description.size() >> 8) & 0xFF));
    h.push_back(static_cast<char>(description.size() & 0xFF));
    h.append(description);
    return h;
}

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

} // namespace

// The base is built before the member, so the message reads the path before it is moved from.
SecretKeyDamaged::SecretKeyDamaged(const fs::path& file, fs::path aside)
    : SecretKeyUnavailable("本机保存登录信息的密钥文件 " + file.string() + " 已损坏，已另存为 " + aside.string() +
                           "。请重新登录，登录时会生成新的密钥。"),
      aside_(std::move(aside)) {}

std::optional<fs::path> damaged_key_kept_aside() {
    const fs::path file = secret_key_file();
    const std::string prefix = file.filename().string() + ".broken-";
    // The aside names carry the time they were made: the greatest is the last.
    std::optional<fs::path> newest;
    // A missing or unreadable folder sets the error, the loop ends, and the answer is whatever was
    // found so far, possibly nothing.
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && (!newest || name > newest->filename().string())) newest = it->path();
    }
    return newest;
}

fs::path secret_key_file() {
    // A relative value is ignored, as it would make the key's place depend on the working
    // directory.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const fs::path config = (xdg && *xdg == '/') ? fs::path(xdg) : home_dir() / ".config";
    return config / "pavo" / "secret-protection.key";
}

std::string protect_for_user(std::string_view plain, std::string_view description) {
    const fs::path file = secret_key_file();
    Key key;
    // Stays false both when there is no file and when read_key throws for a damaged one. Other key
    // errors pass through, so a key that merely could not be read is not replaced.
    bool have = false;
    try {
        have = read_key(file, key);
    } catch (const SecretKeyDamaged& e) {
        // A new sign-in makes a new key: the damaged one is aside already.
        pavo_base::drop_error(e, "the damaged key was moved aside and a new one is made");
    }
    if (!have) create_key(file, key);

    std::string blob = header(description);
    // Taken before the nonce is appended: the header alone is the additional authenticated data,
    // and opening must pass the same span.
    const std::size_t aad_size = blob.size();
    // Fresh for each blob, since GCM loses its protection when a nonce repeats under one key.
    unsigned char nonce[kNonceSize];
    if (RAND_bytes(nonce, kNonceSize) != 1) unavailable("no random source");
    blob.append(reinterpret_cast<const char*>(nonce), kNonceSize);

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string cipher(plain.size() + kTagSize, '\0');
    int n = 0, fin = 0;
    // The update with a null output feeds the header; the next one overwrites n with the
    // ciphertext length, so the tag lands right behind the ciphertext.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(blob), static_cast<int>(aad_size)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), bytes(cipher), &n, bytes(plain), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), bytes(cipher) + n, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes(cipher) + n + fin) != 1)
        throw SecretBlobRejected("the secret could not be sealed");
    cipher.resize(static_cast<std::size_t>(n + fin) + kTagSize);
    blob += cipher;
    return blob;
}

std::string unprotect_for_user(std::string_view blob, std::string* description) {
    // The key comes first: without a usable key nothing can be opened at all.
    Key key;
    if (!read_key(secret_key_file(), key)) throw SecretBlobRejected("this user has no secret key");

    // At least 4 + 3 = 7 bytes, which makes the reads at 4, 5 and 6 valid.
    if (blob.size() < kMagic.size() + 3 || blob.substr(0, kMagic.size()) != kMagic ||
        static_cast<unsigned char>(blob[kMagic.size()]) != kVersion)
        throw SecretBlobRejected("not a protected secret of this program");
    const std::size_t desc_len = (static_cast<unsigned char>(blob[5]) << 8) | static_cast<unsigned char>(blob[6]);
    const std::size_t aad_size = 7 + desc_len;
    // Keeps the subtraction below from wrapping. A 48-byte blob with a 3-byte description has 48 -
    // 10 - 12 - 16 = 10 bytes of ciphertext.
    if (blob.size() < aad_size + kNonceSize + kTagSize) throw SecretBlobRejected("protected secret is cut off");
    const std::string_view nonce = blob.substr(aad_size, kNonceSize);
    const std::string_view cipher = blob.substr(aad_size + kNonceSize, blob.size() - aad_size - kNonceSize - kTagSize);
    std::string tag(blob.substr(blob.size() - kTagSize));

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string plain(cipher.size() + 16, '\0');
    int n = 0, fin = 0;
    // The tag must be set before the final call, which compares it.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(blob), static_cast<int>(aad_size)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &n, bytes(cipher), static_cast<int>(cipher.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + n, &fin) != 1) {
        // Decryption writes plaintext before the tag is checked, so it is wiped on failure.
        OPENSSL_cleanse(plain.data(), plain.size());
        throw SecretBlobRejected("the secret does not open with this user's key");
    }
    plain.resize(static_cast<std::size_t>(n + fin));
    // Filled only once the tag has matched; after a throw the caller's string is unchanged.
    if (description) description->assign(blob.substr(7, desc_len));
    return plain;
}

} // namespace platform
