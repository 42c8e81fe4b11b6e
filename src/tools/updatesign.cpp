// Makes the key pair that signs update packages, signs a package and checks a signature.
// The client installs a package only when the detached Ed25519 signature beside it (the
// package's address + ".sig", the 64 bytes crypto_sign_detached gives) verifies against the
// public key of its configuration (web/updateKey, base64).

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int usage() {
    std::fputs("usage: ostrelle-sign keygen <secret key file>\n"
               "       ostrelle-sign sign <secret key file> <package>   (writes <package>.sig)\n"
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

int sign(const char *secretPath, const char *package) {
    std::string text;
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    if (!readText(secretPath, &text) || !unbase64(text, sk, sizeof sk))
        return failure(std::string("no secret key in ") + secretPath);
    Mapped m;
    if (!m.open(package))
        return failure(std::string("cannot read ") + package);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, m.bytes(), m.size, sk);
    sodium_memzero(sk, sizeof sk);
    const std::string sigPath = std::string(package) + ".sig";
    FILE *f = std::fopen(sigPath.c_str(), "wb");
    if (!f)
        return failure("cannot create " + sigPath);
    const bool written = std::fwrite(sig, 1, sizeof sig, f) == sizeof sig;
    if (std::fclose(f) != 0 || !written)
        return failure("cannot write " + sigPath);
    std::printf("%s\n", sigPath.c_str());
    return 0;
}

int verify(const char *publicKey, const char *package) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    if (!unbase64(publicKey, pk, sizeof pk))
        return failure("the public key is not 32 bytes in base64");
    Mapped m;
    if (!m.open(package))
        return failure(std::string("cannot read ") + package);
    const std::string sigPath = std::string(package) + ".sig";
    unsigned char sig[crypto_sign_BYTES + 1];
    FILE *f = std::fopen(sigPath.c_str(), "rb");
    if (!f)
        return failure("cannot read " + sigPath);
    const size_t n = std::fread(sig, 1, sizeof sig, f);
    std::fclose(f);
    if (n != crypto_sign_BYTES || crypto_sign_verify_detached(sig, m.bytes(), m.size, pk) != 0)
        return failure("the signature does not verify");
    std::puts("good signature");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (sodium_init() < 0)
        return failure("libsodium cannot start");
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 3)
        return keygen(argv[2]);
    if (command == "sign" && argc == 4)
        return sign(argv[2], argv[3]);
    if (command == "verify" && argc == 4)
        return verify(argv[2], argv[3]);
    return usage();
}
