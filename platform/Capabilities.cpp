// libcap calls behind the capability layer.
#include "platform/Capabilities.h"

#include "platform/ErrorCodes.h"

#include <cerrno>
#include <sys/capability.h>
#include <sys/prctl.h>

namespace norvane {

namespace {

// Maps the enumeration to libcap's constants. False means a value outside the enumeration and
// leaves pValue unset, so a caller must test the result before using it; the callers here answer
// it with ERROR_INVALID_PARAMETER. A new enumerator needs a case here and in both name functions
// below.
bool ToSystem(TCapability pCapability, cap_value_t& pValue) {
  switch (pCapability) {
  case TCapability::capDacReadSearch:
    pValue = CAP_DAC_READ_SEARCH;
    return true;
  case TCapability::capDacOverride:
    pValue = CAP_DAC_OVERRIDE;
    return true;
  case TCapability::capChown:
    pValue = CAP_CHOWN;
    return true;
  case TCapability::capFowner:
    pValue = CAP_FOWNER;
    return true;
  case TCapability::capSysPtrace:
    pValue = CAP_SYS_PTRACE;
    return true;
  case TCapability::capSysBoot:
    pValue = CAP_SYS_BOOT;
    return true;
  case TCapability::capSetuid:
    pValue = CAP_SETUID;
    return true;
  case TCapability::capSetgid:
    pValue = CAP_SETGID;
    return true;
  }
  return false;
}

/// Reads the thread's state, changes it and writes it back; 0 or a code.
template <typename Change> uint32_t ChangeState(TCapability pCapability, Change pChange) {
  cap_value_t value;
  if (!ToSystem(pCapability, value))
    return ERROR_INVALID_PARAMETER;
  // cap_get_proc hands out an allocated copy of the calling thread's state. From here on every
  // path has to reach cap_free.
  cap_t state = cap_get_proc();
  if (state == nullptr)
    return ErrorFromErrno(errno);
  // pChange edits only the copy; the thread is affected by cap_set_proc alone. A change that fails
  // therefore skips the write and leaves the thread as it was. Both errno values are turned into a
  // code before cap_free can disturb them.
  uint32_t result = pChange(state, value);
  if (result == ERROR_SUCCESS && cap_set_proc(state) != 0)
    result = ErrorFromErrno(errno);
  cap_free(state);
  return result;
}

} // namespace

std::string_view EnumIdentifier(TCapability pCapability) {
  switch (pCapability) {
  case TCapability::capDacReadSearch:
    return "capDacReadSearch";
  case TCapability::capDacOverride:
    return "capDacOverride";
  case TCapability::capChown:
    return "capChown";
  case TCapability::capFowner:
    return "capFowner";
  case TCapability::capSysPtrace:
    return "capSysPtrace";
  case TCapability::capSysBoot:
    return "capSysBoot";
  case TCapability::capSetuid:
    return "capSetuid";
  case TCapability::capSetgid:
    return "capSetgid";
  }
  return {};
}

std::string_view CapabilitySystemName(TCapability pCapability) {
  switch (pCapability) {
  case TCapability::capDacReadSearch:
    return "cap_dac_read_search";
  case TCapability::capDacOverride:
    return "cap_dac_override";
  case TCapability::capChown:
    return "cap_chown";
  case TCapability::capFowner:
    return "cap_fowner";
  case TCapability::capSysPtrace:
    return "cap_sys_ptrace";
  case TCapability::capSysBoot:
    return "cap_sys_boot";
  case TCapability::capSetuid:
    return "cap_setuid";
  case TCapability::capSetgid:
    return "cap_setgid";
  }
  return {};
}

uint32_t EnableCapability(TCapability pCapability) noexcept {
  return ChangeState(pCapability, [](cap_t pState, cap_value_t pValue) -> uint32_t {
    cap_flag_value_t permitted = CAP_CLEAR;
    if (cap_get_flag(pState, pValue, CAP_PERMITTED, &permitted) != 0)
      return ErrorFromErrno(errno);
    // Without it in the permitted set the kernel would refuse the whole
    // change; say so with the code a token without the privilege gives.
    if (permitted != CAP_SET)
      return ERROR_NOT_ALL_ASSIGNED;
    if (cap_set_flag(pState, CAP_EFFECTIVE, 1, &pValue, CAP_SET) != 0)
      return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
  });
}

// Unlike EnableCapability this asks nothing about the permitted set, because clearing an effective
// flag needs no permission.
uint32_t DisableCapability(TCapability pCapability) noexcept {
  return ChangeState(pCapability, [](cap_t pState, cap_value_t pValue) -> uint32_t {
    if (cap_set_flag(pState, CAP_EFFECTIVE, 1, &pValue, CAP_CLEAR) != 0)
      return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
  });
}

uint32_t QueryCapability(TCapability pCapability, bool& pPermitted, bool& pEffective) noexcept {
  // Cleared before anything can fail, so each early return leaves both outputs false.
  pPermitted = pEffective = false;
  cap_value_t value;
  if (!ToSystem(pCapability, value))
    return ERROR_INVALID_PARAMETER;
  cap_t state = cap_get_proc();
  if (state == nullptr)
    return ErrorFromErrno(errno);
  cap_flag_value_t permitted = CAP_CLEAR, effective = CAP_CLEAR;
  uint32_t result = ERROR_SUCCESS;
  if (cap_get_flag(state, value, CAP_PERMITTED, &permitted) != 0 ||
      cap_get_flag(state, value, CAP_EFFECTIVE, &effective) != 0)
    result = ErrorFromErrno(errno);
  else {
    pPermitted = permitted == CAP_SET;
    pEffective = effective == CAP_SET;
  }
  cap_free(state);
  return result;
}

uint32_t DropCapability(TCapability pCapability) noexcept {
  // Translated here as well as in ChangeState because the bounding set is not part of a cap_t and
  // prctl needs the number itself. A bounding-set drop cannot be undone, so it stays even when
  // ChangeState fails afterwards.
  cap_value_t value;
  if (!ToSystem(pCapability, value))
    return ERROR_INVALID_PARAMETER;
  // Out of the bounding set first (needs CAP_SETPCAP; without it the
  // capability can still not come back to this thread once out of permitted).
  if (prctl(PR_CAPBSET_DROP, value, 0, 0, 0) != 0 && errno != EPERM)
    return ErrorFromErrno(errno);
  return ChangeState(pCapability, [](cap_t pState, cap_value_t pValue) -> uint32_t {
    // The kernel refuses a state whose effective set exceeds its permitted set, so both flags go
    // in the same write.
    if (cap_set_flag(pState, CAP_EFFECTIVE, 1, &pValue, CAP_CLEAR) != 0 ||
        cap_set_flag(pState, CAP_PERMITTED, 1, &pValue, CAP_CLEAR) != 0 ||
        cap_set_flag(pState, CAP_INHERITABLE, 1, &pValue, CAP_CLEAR) != 0)
      return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
  });
}

TThreadCapabilityState::TThreadCapabilityState() noexcept : fState(cap_get_proc()) {}

// The result of Restore is lost here; code that has to know whether the state came back calls
// Restore itself first.
TThreadCapabilityState::~TThreadCapabilityState() {
  Restore();
}

uint32_t TThreadCapabilityState::Restore() noexcept {
  if (fState == nullptr)
    return ERROR_SUCCESS;
  // The whole saved state goes back in one call. If a capability has left the thread's permitted
  // set since the constructor ran, the kernel refuses all of it, not just that one.
  uint32_t result =
      cap_set_proc(static_cast<cap_t>(fState)) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno);
  cap_free(fState);
  // Cleared after a failed write too: there is one attempt, and the destructor then neither
  // retries nor frees twice.
  fState = nullptr;
  return result;
}

} // namespace norvane
