#include "bignum/mpint.h"
extern "C" {
int mp_mod_add(const MpInt * /*a*/, const MpInt * /*b*/, const MpInt * /*m*/, MpInt * /*out*/) { return MP_E_NOT_APPLICABLE; }
int mp_mod_sub(const MpInt * /*a*/, const MpInt * /*b*/, const MpInt * /*m*/, MpInt * /*out*/) { return MP_E_NOT_APPLICABLE; }
int mp_mod_mul(const MpInt * /*a*/, const MpInt * /*b*/, const MpInt * /*m*/, MpInt * /*out*/) { return MP_E_NOT_APPLICABLE; }
int mp_mod_inverse(const MpInt * /*a*/, const MpInt * /*m*/, MpInt * /*out*/) { return MP_E_NOT_APPLICABLE; }
int mp_mod_inverse_euclid(const MpInt * /*a*/, const MpInt * /*m*/, MpInt * /*out*/) { return MP_E_NOT_APPLICABLE; }
int mp_gcd(const MpInt * /*a*/, const MpInt * /*b*/, MpInt * /*out*/) { return MP_E_NOT_APPLICABLE; }
int mp_ext_gcd(const MpInt * /*a*/, const MpInt * /*b*/, MpInt * /*x*/, MpInt * /*y*/, MpInt * /*g*/) { return MP_E_NOT_APPLICABLE; }
int mp_ext_gcd_step(MpInt * /*t1*/, MpInt * /*t2*/, const MpInt * /*q*/, int * /*signPrev*/, int * /*sign*/, MpInt * /*xPrev*/, MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_abs_diff(const MpInt * /*a*/, const MpInt * /*b*/, int * /*sign*/, MpInt * /*out*/) { return MP_E_NOT_APPLICABLE; }
}
