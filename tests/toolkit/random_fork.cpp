// Random objects across fork(): a child process never continues the stream
// of the object it inherited, however the parent seeded it, while the parent
// keeps its own stream byte for byte; a child whose system source fails is
// refused (548) rather than handed the parent's bytes.  Children report
// through a pipe and end with _exit.
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#if defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#endif

#include <gtest/gtest.h>

#include "tests/toolkit/keygen_test_util.h"
#include "toolkit/random.h"
#include "toolkit/rsa_keygen.h"
#include "toolkit/tk.h"

namespace {

using kgtest::Alg;
using kgtest::Bytes;
using kgtest::Key;
using kgtest::NewAlg;
using kgtest::NewKey;

// What one process drew: 32 bytes, then the modulus of a 512-bit key pair.
struct Draw {
  int rc;
  uint8_t bytes[32];
  uint8_t modulus[64];
};

Draw DrawAndGenerate(TkAlgorithm *rnd) {
  Draw d{};
  d.rc = tk_random_generate(rnd, d.bytes, sizeof d.bytes, nullptr);
  if (d.rc != 0) return d;
  Alg gen = NewAlg();
  const uint8_t f4[] = {1, 0, 1};
  RsaKeyGenParams params = {512, 2, {const_cast<uint8_t *>(f4), 3}};
  d.rc = tk_alg_set_info(gen.get(), tk_info_rsa_keygen, &params);
  if (d.rc == 0) d.rc = tk_generate_init(gen.get(), tk_default_methods, nullptr);
  Key pub = NewKey(), priv = NewKey();
  if (d.rc == 0) d.rc = tk_generate_key_pair(gen.get(), pub.get(), priv.get(), rnd, nullptr);
  RsaPublicKeyInfo *key = nullptr;
  if (d.rc == 0) d.rc = tk_key_get_info(pub.get(), &key, &rsa_public_key_info_type);
  if (d.rc == 0 && key->modulus.length == 64) std::memcpy(d.modulus, key->modulus.data, 64);
  return d;
}

// A SHA-1 random object seeded from the system, or with fixed bytes.
Alg SeededRandom(bool fromSystem) {
  Alg r = NewAlg();
  EXPECT_EQ(tk_alg_set_info(r.get(), tk_info_sha1_random, nullptr), 0);
  EXPECT_EQ(tk_random_init(r.get(), tk_default_methods, nullptr), 0);
  const Bytes fixed(24, 0x3C);
  EXPECT_EQ(fromSystem ? tk_random_seed_from_system(r.get(), nullptr)
                       : tk_random_seed(r.get(), fixed.data(), 24, nullptr),
            0);
  return r;
}

// Runs body in a forked child, which writes its result to a pipe and ends
// with _exit; false when the child did not report in full or failed.
template <class T>
bool InChild(const std::function<T()> &body, T *out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    const T result = body();
    const auto *p = reinterpret_cast<const char *>(&result);
    size_t done = 0;
    while (done < sizeof result) {
      const ssize_t n = write(fds[1], p + done, sizeof result - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(2);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  auto *p = reinterpret_cast<char *>(out);
  size_t got = 0;
  while (got < sizeof(T)) {
    const ssize_t n = read(fds[0], p + got, sizeof(T) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return got == sizeof(T) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(RandomFork, EveryProcessDrawsItsOwnBytesAndKeys) {
  for (const bool fromSystem : {true, false}) {
    SCOPED_TRACE(fromSystem ? "seeded from the system" : "seeded with fixed bytes");
    Alg rnd = SeededRandom(fromSystem);
    std::vector<Draw> draws(3);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(InChild<Draw>([&] { return DrawAndGenerate(rnd.get()); }, &draws[i]));
    }
    draws[2] = DrawAndGenerate(rnd.get());
    for (const Draw &d : draws) ASSERT_EQ(d.rc, 0);
    for (int i = 0; i < 3; ++i) {
      for (int j = i + 1; j < 3; ++j) {
        EXPECT_NE(std::memcmp(draws[i].bytes, draws[j].bytes, 32), 0) << i << " " << j;
        EXPECT_NE(std::memcmp(draws[i].modulus, draws[j].modulus, 64), 0) << i << " " << j;
      }
    }
    if (!fromSystem) {
      // The parent's stream is the one an object that never saw a fork gives.
      Alg twin = SeededRandom(false);
      const Draw same = DrawAndGenerate(twin.get());
      ASSERT_EQ(same.rc, 0);
      EXPECT_EQ(std::memcmp(same.bytes, draws[2].bytes, 32), 0);
      EXPECT_EQ(std::memcmp(same.modulus, draws[2].modulus, 64), 0);
    }
  }
}

// A child in which getrandom fails (a seccomp filter answers ENOSYS).
struct Refusal {
  bool filtered;
  int generate, again, system, keyPair;
};

bool FailGetrandom() {
#if defined(__x86_64__)
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                               filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return false;
#endif
}

TEST(RandomFork, ChildWithoutSystemSourceIsRefused) {
  for (const bool fromSystem : {true, false}) {
    SCOPED_TRACE(fromSystem ? "seeded from the system" : "seeded with fixed bytes");
    Alg rnd = SeededRandom(fromSystem);
    Refusal r{};
    ASSERT_TRUE(InChild<Refusal>(
        [&] {
          Refusal out{};
          out.filtered = FailGetrandom();
          uint8_t b[16];
          out.generate = tk_random_generate(rnd.get(), b, sizeof b, nullptr);
          out.again = tk_random_generate(rnd.get(), b, sizeof b, nullptr);
          out.system = tk_random_seed_from_system(rnd.get(), nullptr);
          out.keyPair = DrawAndGenerate(rnd.get()).rc;
          return out;
        },
        &r));
    if (!r.filtered) GTEST_SKIP() << "no seccomp filter in this environment";
    EXPECT_EQ(r.generate, TK_E_SYSTEM_RANDOM);
    EXPECT_EQ(r.again, TK_E_SYSTEM_RANDOM);
    EXPECT_EQ(r.system, TK_E_SYSTEM_RANDOM);
    EXPECT_EQ(r.keyPair, TK_E_SYSTEM_RANDOM);
    // The parent is not affected.
    uint8_t b[16];
    EXPECT_EQ(tk_random_generate(rnd.get(), b, sizeof b, nullptr), 0);
  }
}

}  // namespace
