// The desktop's addresses of remote items, both ways: the address each
// protocol's item gets, the program's path read back from it, the addresses
// that name nothing the program can paste from, and the emulator's
// path-style blob endpoint.
#include "sources/RemoteUris.h"

#include "sources/AzureBlobStorage.h"

#include <gtest/gtest.h>
#include <string>

namespace norvane {
namespace {

struct TUriCase {
  const char* Prefix;
  const char* FullPath;
  const char* Uri;
  const char* PathBack; // what the address reads back as (the user dropped on the way out)
};

const TUriCase kUriCases[] = {
    {"smb:", "smb://tester@127.0.0.1:4455/Work/a b%.txt", "smb://127.0.0.1:4455/Work/a%20b%25.txt",
     "smb://127.0.0.1:4455/Work/a b%.txt"},
    {"smb:", "smb://server", "smb://server/", "smb://server"},
    {"smb:", "smb://server/Share", "smb://server/Share", "smb://server/Share"},
    {"ssh:", "ssh://me@files.example.com:2222/srv/x y.txt", "sftp://files.example.com:2222/srv/x%20y.txt",
     "ssh://files.example.com:2222/srv/x y.txt"},
    {"webdav:", "https://dav.example.com/docs/\xC3\xBC.txt", "davs://dav.example.com/docs/%C3%BC.txt",
     "https://dav.example.com/docs/\xC3\xBC.txt"},
    {"webdav:", "http://127.0.0.1:8080/dav/a&b.txt", "dav://127.0.0.1:8080/dav/a%26b.txt",
     "http://127.0.0.1:8080/dav/a&b.txt"},
    {"s3:", "s3://bucket/dir/k+1.txt", "s3://bucket/dir/k%2B1.txt", "s3://bucket/dir/k+1.txt"},
    {"azureblob:", "azureblob://acct@docs/r 1.txt", "https://acct.blob.core.windows.net/docs/r%201.txt",
     "azureblob://acct@docs/r 1.txt"},
};

TEST(RemoteUris, EachProtocolsItemGetsTheDesktopsAddressAndReadsBack) {
  SetAzureBlobEndpoint("https://{account}.blob.core.windows.net");
  for (const TUriCase& test : kUriCases) {
    SCOPED_TRACE(test.FullPath);
    EXPECT_EQ(DesktopUriOfRemoteItem(test.Prefix, test.FullPath), test.Uri);
    EXPECT_EQ(RemoteItemOfDesktopUri(test.Uri), test.PathBack);
  }
  SetAzureBlobEndpoint("");
}

struct TNoUriCase {
  const char* Prefix;
  const char* FullPath;
};

const TNoUriCase kNoUriCases[] = {
    {"ftp:", "ftp://host/a.txt"},                      // no source of that protocol
    {"smb:", "/tmp/a.txt"},                             // no item of the prefix
    {"webdav:", "ftp://host/a.txt"},                    // WebDAV only over http and https
    {"s3:", "s3://bu\ncket/a.txt"},                     // a control byte in the bucket
};

TEST(RemoteUris, PathsOfNoRemoteItemGetNoAddress) {
  for (const TNoUriCase& test : kNoUriCases) {
    SCOPED_TRACE(test.FullPath);
    EXPECT_EQ(DesktopUriOfRemoteItem(test.Prefix, test.FullPath), "");
  }
  // No storage has a name with a NUL, and no address could carry it.
  EXPECT_EQ(DesktopUriOfRemoteItem("ssh:", std::string_view("ssh://h/a\0b", 11)), "");
}

TEST(RemoteUris, AddressesThatNameNoRemoteItemReadAsNothing) {
  for (const char* uri : {
           "file:///tmp/a.txt",         // local files are pasted as they are
           "ftp://host/a.txt",          // no source of that scheme
           "smb://host/a%2Fb.txt",      // an escaped "/" would name another path
           "smb://host/a%00b.txt",      // so would a NUL
           "smb://host/a%4.txt",        // a broken escape
           "dav://host/a.txt?x=1",      // a query is no part of an item
           "s3:///key",                 // no bucket
           "no address",
       }) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(RemoteItemOfDesktopUri(uri), "");
  }
}

TEST(RemoteUris, APasswordInAnAddressIsDroppedAndTheUserKept) {
  EXPECT_EQ(RemoteItemOfDesktopUri("sftp://me:secret@host/srv/a.txt"), "ssh://me@host/srv/a.txt");
  EXPECT_EQ(RemoteItemOfDesktopUri("smb://me:secret@host/Share/a.txt"), "smb://me@host/Share/a.txt");
}

TEST(RemoteUris, TheEmulatorsPathStyleEndpointNamesBlobsBothWays) {
  SetAzureBlobEndpoint("http://127.0.0.1:10000/{account}");
  EXPECT_EQ(DesktopUriOfRemoteItem("azureblob:", "azureblob://devstoreaccount1@docs/d/r 1.txt"),
            "http://127.0.0.1:10000/devstoreaccount1/docs/d/r%201.txt");
  EXPECT_EQ(RemoteItemOfDesktopUri("http://127.0.0.1:10000/devstoreaccount1/docs/d/r%201.txt"),
            "azureblob://devstoreaccount1@docs/d/r 1.txt");
  // Another http address stays a WebDAV server's.
  EXPECT_EQ(RemoteItemOfDesktopUri("http://127.0.0.1:8080/dav/a.txt"), "http://127.0.0.1:8080/dav/a.txt");
  SetAzureBlobEndpoint("");
}

} // namespace
} // namespace norvane
