#include "platform/ErrorCodes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

TEST(ErrorCodesTest, MapsErrnoToTheCodesTheRulesBranchOn) {
  struct Case {
    int Errno;
    uint32_t Code;
  } cases[] = {
      {0, 0},         {ENOENT, 2},     {ENOTDIR, 3},       {EACCES, 5},
      {EPERM, 5},     {EISDIR, 5},     {EBADF, 6},         {ENOMEM, 8},
      {EROFS, 19},    {ENOMEDIUM, 21}, {ETXTBSY, 32},      {EOPNOTSUPP, 50},
      {EEXIST, 183},  {EINVAL, 87},    {ENOSPC, 112},      {EDQUOT, 112},
      {ERANGE, 122},  {ENOTEMPTY, 145}, {ENAMETOOLONG, 206}, {ECANCELED, 995},
      {EINPROGRESS, 997}, {ETIMEDOUT, 1460}, {ENETUNREACH, 1231}, {ENOTCONN, 2250},
      {EHOSTDOWN, 53}, {EIO, 1117},    {ELOOP, 1921},      {EMFILE, 4},
      {-ENOENT, 2},   // asynchronous results come negated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Errno);
    EXPECT_EQ(ErrorFromErrno(c.Errno), c.Code);
  }
}

TEST(ErrorCodesTest, ErrnoWithoutCounterpartKeepsItsValueAndText) {
  uint32_t code = ErrorFromErrno(EDOM);
  EXPECT_EQ(code, ERROR_ERRNO_BASE + EDOM);
  EXPECT_EQ(ErrnoFromError(code), EDOM);
  EXPECT_EQ(GetSystemErrorMessage(code), ErrnoText(EDOM));
  EXPECT_EQ(ErrnoText(EDOM), "Numerical argument out of domain");
}

TEST(ErrorCodesTest, EveryMappedCodeMapsBackToAnErrnoOfTheSameMeaning) {
  const int errnos[] = {ENOENT, EACCES, EBADF,  ENOMEM,    EROFS,        ETXTBSY, EOPNOTSUPP,
                        EEXIST, EINVAL, ENOSPC, ENOTEMPTY, ENAMETOOLONG, EIO,     ETIMEDOUT,
                        ENOTCONN, ECANCELED, ELOOP, ERANGE, EPIPE};
  for (int errnum : errnos) {
    SCOPED_TRACE(errnum);
    EXPECT_EQ(ErrnoFromError(ErrorFromErrno(errnum)), errnum);
  }
  EXPECT_EQ(ErrnoFromError(ERROR_PRIVILEGE_NOT_HELD), EPERM);
  EXPECT_EQ(ErrnoFromError(ERROR_FILE_EXISTS), EEXIST);
  EXPECT_EQ(ErrnoFromError(ERROR_CANCELLED), 0);
  EXPECT_EQ(ErrnoFromError(0xDEADu), 0);
}

TEST(ErrorCodesTest, SystemMessageUsesErrnoTextOwnTextOrTheHexFallback) {
  struct Case {
    uint32_t Code;
    std::string Message;
  } cases[] = {
      {ERROR_SUCCESS, "The operation completed successfully."},
      {ERROR_FILE_NOT_FOUND, "No such file or directory"},
      {ERROR_ACCESS_DENIED, "Permission denied"},
      {ERROR_ALREADY_EXISTS, "File exists"},
      {ERROR_DISK_FULL, "No space left on device"},
      {ERROR_CANCELLED, "The operation was cancelled by the user."},
      {ERROR_MORE_DATA, "More data is available."},
      {ERROR_NO_MORE_ITEMS, "No more data is available."},
      {0x80070005u, "Permission denied"}, // a Win32 HRESULT reads as its low 16 bits
      {0xDEADu, "Error Code 0x0000DEAD"},
      {0x80004005u, "Error Code 0x80004005"},
      {0xFFFFFFFFu, "Error Code 0xFFFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(GetSystemErrorMessage(c.Code), c.Message);
  }
}

TEST(ErrorCodesTest, HResultOfWin32CodeKeepsTheLowBits) {
  EXPECT_EQ(HResultFromWin32(ERROR_ACCESS_DENIED), 0x80070005u);
  EXPECT_EQ(HResultFromWin32(0), 0u);
  EXPECT_EQ(HResultFromWin32(COPYENGINE_E_USER_CANCELLED), COPYENGINE_E_USER_CANCELLED);
  EXPECT_TRUE(IsWin32HResult(0x80070002u));
  EXPECT_FALSE(IsWin32HResult(COPYENGINE_E_CANCELLED));
}

TEST(ErrorCodesTest, LastErrorKeepsTheErrnoTextBesideTheMappedCode) {
  TLastError error = TLastError::FromErrno(EISDIR);
  EXPECT_EQ(error.Code, ERROR_ACCESS_DENIED);
  EXPECT_EQ(error.Message(), "Is a directory");
  EXPECT_TRUE(error.Failed());
  EXPECT_EQ(TLastError::FromErrno(-ENOENT).Errno, ENOENT);
  EXPECT_EQ(TLastError::FromCode(ERROR_CANCELLED).Message(),
            "The operation was cancelled by the user.");
  EXPECT_FALSE(TLastError{}.Failed());
}

TEST(ErrorCodesTest, LastErrorIsPerThread) {
  SetLastErrorFromErrno(EACCES);
  uint32_t other = 1;
  std::thread worker([&] {
    other = GetLastError();
    SetLastError(ERROR_MORE_DATA);
  });
  worker.join();
  EXPECT_EQ(other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetLastErrorInfo().Errno, EACCES);
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetLastErrorInfo().Errno, 0);
}

TEST(ErrorCodesTest, MissingFileAndMissingFolderAreToldApart) {
  char dirTemplate[] = "/tmp/norvane-errors-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string file = dir + "/file";
  int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);

  EXPECT_EQ(ErrorFromErrnoForPath(ENOENT, dir + "/missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ErrorFromErrnoForPath(ENOENT, dir + "/missing/"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ErrorFromErrnoForPath(ENOENT, dir + "/nofolder/missing"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ErrorFromErrnoForPath(ENOENT, file + "/missing"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ErrorFromErrnoForPath(ENOENT, "relative-name"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ErrorFromErrnoForPath(ENOENT, ""), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ErrorFromErrnoForPath(EACCES, dir + "/nofolder/missing"), ERROR_ACCESS_DENIED);

  unlink(file.c_str());
  rmdir(dir.c_str());
}

} // namespace
} // namespace norvane
