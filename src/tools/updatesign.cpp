// Makes the key pair that signs update packages, signs a package's manifest and checks one.
// The client installs a package only when the manifest beside it (the package's address +
// ".manifest") verifies against the public key of its configuration (web/updateKey, base64),
// names a version newer than the client's own, and gives the package's size and SHA-256:
//   ostrelle-update 1
//   version <version>
//   size <bytes>
//   sha256 <64 hex digits>
//   signature <base64 of the Ed25519 signature of every byte above this line>

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int usage() {
    std::fputs("usage: ostrelle-sign keygen <secret key file>\n"
               "       ostrelle-sign sign <secret key file> <package> <version>"
               "   (writes <package>.manifest)\n"
               "       ostrelle-sign verify <public key, base64> <package>\n",
               stderr);
    return 2;
}

int failure(const std::string &what) {
    std::fprintf(stderr, "ostrelle-sign: %s\n", what.c_str());
    return 1;
}

std::string base64(const unsigned char *data, size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool unbase64(const std::string &text, unsigned char *out, size_t size) {
    size_t got = 0;
    return sodium_base642bin(out, size, text.data(), text.size(), " \t\r\n", &got, nullptr,
                             sodium_base64_VARIANT_ORIGINAL) == 0 &&
           got == size;
}

bool readText(const char *path, std::string *text) {
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text->size() < 4096)
        text->append(buf, n);
    std::fclose(f);
    return true;
}

// The package mapped into memory, so that a large one is read from the page cache rather than
// copied.
struct Mapped {
    int fd = -1;
    void *data = nullptr;
    size_t size = 0;
    ~Mapped() {
        if (data && size)
            munmap(data, size);
        if (fd >= 0)
            close(fd);
    }
    bool open(const char *path) {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        size = size_t(st.st_size);
        if (size == 0)
            return true;
        data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED)
            data = nullptr;
        return data != nullptr;
    }
    const unsigned char *bytes() const { return static_cast<const unsigned char *>(data); }
};

int keygen(const char *secretPath) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    // Never over an existing key, and readable by its owner only from the start.
    const int fd = ::open(secretPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return failure(std::string("cannot create ") + secretPath + ": " + std::strerror(errno));
    const std::string text = base64(sk, sizeof sk) + "\n";
    sodium_memzero(sk, sizeof sk);
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (::close(fd) != 0 || !written)
        return failure(std::string("cannot write ") + secretPath);
    std::printf("%s\n", base64(pk, sizeof pk).c_str());
    return 0;
}

std::string hex(const unsigned char *data, size_t size) {
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.resize(size * 2);
    return out;
}

// The lines the signature covers, for a package of the given bytes.
std::string manifestLines(const Mapped &m, const std::string &version) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, m.bytes(), m.size);
    return "ostrelle-update 1\nversion " + version + "\nsize " + std::to_string(m.size) +
           "\nsha256 " + hex(digest, sizeof digest) + "\n";
}

// Digits separated by single dots, as the client compares them.
bool isVersion(const std::string &v) {
    bool digit = false;
    for (char c : v) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && digit)
            digit = false;
        else
            return false;
    }
    return digit;
}

int sign(const char *secretPath, const char *package, const std::string &version) {
    if (!isVersion(version))
        return failure("the version is not numbers separated by dots: " + version);
    std::string text;
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    if (!readText(secretPath, &text) || !unbase64(text, sk, sizeof sk))
        return failure(std::string("no secret key in ") + secretPath);
    Mapped m;
    if (!m.open(package) || m.size == 0)
        return failure(std::string("cannot read ") + package);
    const std::string lines = manifestLines(m, version);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char *>(lines.data()),
                         lines.size(), sk);
    sodium_memzero(sk, sizeof sk);
    const std::string manifest = lines + "signature " + base64(sig, sizeof sig) + "\n";
    const std::string path = std::string(package) + ".manifest";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return failure("cannot create " + path);
    const bool written = std::fwrite(manifest.data(), 1, manifest.size(), f) == manifest.size();
    if (std::fclose(f) != 0 || !written)
        return failure("cannot write " + path);
    std::printf("%s\n", path.c_str());
    return 0;
}

int verify(const char *publicKey, const char *package) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    if (!unbase64(publicKey, pk, sizeof pk))
        return failure("the public key is not 32 bytes in base64");
    Mapped m;
    if (!m.open(package))
        return failure(std::string("cannot read ") + package);
    const std::string path = std::string(package) + ".manifest";
    std::string text;
    if (!readText(path.c_str(), &text))
        return failure("cannot read " + path);
    const size_t at = text.rfind("\nsignature ");
    if (at == std::string::npos || text.back() != '\n')
        return failure("the manifest has no signature line");
    const std::string lines = text.substr(0, at + 1);
    unsigned char sig[crypto_sign_BYTES];
    const std::string encoded = text.substr(at + 11, text.size() - at - 12);
    if (!unbase64(encoded, sig, sizeof sig) ||
        crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char *>(lines.data()),
                                    lines.size(), pk) != 0)
        return failure("the manifest's signature does not verify");
    // The version line, and the rest must be what this package gives.
    const size_t start = lines.find("\nversion ");
    if (start == std::string::npos)
        return failure("the manifest names no version");
    const size_t end = lines.find('\n', start + 1);
    const std::string version = lines.substr(start + 9, end - start - 9);
    if (lines != manifestLines(m, version))
        return failure("the manifest is not this package's");
    std::printf("good manifest: version %s\n", version.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (sodium_init() < 0)
        return failure("libsodium cannot start");
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 3)
        return keygen(argv[2]);
    if (command == "sign" && argc == 5)
        return sign(argv[2], argv[3], argv[4]);
    if (command == "verify" && argc == 4)
        return verify(argv[2], argv[3]);
    return usage();
}
