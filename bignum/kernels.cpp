#include "bignum/kernels.h"
extern "C" {
void mp_sqr_4(uint32_t * /*out*/, const uint32_t * /*a*/) { }
void mp_sqr_6(uint32_t * /*out*/, const uint32_t * /*a*/) { }
void mp_sqr_8(uint32_t * /*out*/, const uint32_t * /*a*/) { }
void mp_sqr_11(uint32_t * /*out*/, const uint32_t * /*a*/) { }
void mp_sqr_16(uint32_t * /*out*/, const uint32_t * /*a*/) { }
void mp_mul_4(uint32_t * /*out*/, const uint32_t * /*a*/, const uint32_t * /*b*/) { }
void mp_mul_6(uint32_t * /*out*/, const uint32_t * /*a*/, const uint32_t * /*b*/) { }
void mp_mul_8(uint32_t * /*out*/, const uint32_t * /*a*/, const uint32_t * /*b*/) { }
void mp_mul_11(uint32_t * /*out*/, const uint32_t * /*a*/, const uint32_t * /*b*/) { }
void mp_mul_16(uint32_t * /*out*/, const uint32_t * /*a*/, const uint32_t * /*b*/) { }
void mont_reduce_4(uint32_t * /*out*/, const uint32_t * /*t*/, const uint32_t * /*m*/, int32_t /*n*/, uint32_t /*m_prime*/) { }
void mont_reduce_6(uint32_t * /*out*/, const uint32_t * /*t*/, const uint32_t * /*m*/, int32_t /*n*/, uint32_t /*m_prime*/) { }
void mont_reduce_8(uint32_t * /*out*/, const uint32_t * /*t*/, const uint32_t * /*m*/, int32_t /*n*/, uint32_t /*m_prime*/) { }
void mont_reduce_11(uint32_t * /*out*/, const uint32_t * /*t*/, const uint32_t * /*m*/, int32_t /*n*/, uint32_t /*m_prime*/) { }
void mont_reduce_16(uint32_t * /*out*/, const uint32_t * /*t*/, const uint32_t * /*m*/, int32_t /*n*/, uint32_t /*m_prime*/) { }
void mont_reduce_32(uint32_t * /*out*/, const uint32_t * /*t*/, const uint32_t * /*m*/, int32_t /*n*/, uint32_t /*m_prime*/) { }
}
