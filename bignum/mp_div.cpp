#include "bignum/mpint.h"
extern "C" {
uint32_t mp_div_estimate(uint32_t /*hi*/, uint32_t /*lo*/, uint32_t /*d*/) { return 0; }
int mp_divmod(const MpInt * /*a*/, const MpInt * /*d*/, MpInt * /*q*/, MpInt * /*r*/) { return MP_E_NOT_APPLICABLE; }
int mp_mod(const MpInt * /*a*/, const MpInt * /*m*/, MpInt * /*out*/) { return MP_E_NOT_APPLICABLE; }
int mp_mod_word(const MpInt * /*x*/, uint32_t /*w*/, uint32_t * /*out*/) { return MP_E_NOT_APPLICABLE; }
int mp_mod_word_large(const MpInt * /*x*/, uint32_t /*w*/, uint32_t * /*out*/) { return MP_E_NOT_APPLICABLE; }
}
