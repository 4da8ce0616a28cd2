// Hashes a file with CNG's SHA-256 in reads of 4096 bytes, as the hub's ping does, and prints the
// digest and the seconds it took: the yardstick for the ping's own time.
#include <windows.h>
#include <bcrypt.h>

#include <chrono>
#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cng-hash FILE\n");
        return 2;
    }
    const auto begin = std::chrono::steady_clock::now();
    HANDLE file =
        CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
        BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0)
        return 1;
    std::vector<unsigned char> buffer(4096);
    DWORD read = 0;
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) &&
           read > 0) {
        BCryptHashData(hash, buffer.data(), read, 0);
    }
    unsigned char digest[32];
    BCryptFinishHash(hash, digest, sizeof digest, 0);
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    CloseHandle(file);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    for (unsigned char b : digest) std::printf("%02x", b);
    std::printf(" %.3f\n", took.count());
    return 0;
}
