// Owning pointers for libssh objects, so each is released once and in the right order.
#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <memory>

namespace hv::platform::ssh {

struct SessionRelease {
  void operator()(ssh_session session) const noexcept {
    ssh_disconnect(session);
    ssh_free(session);
  }
};
struct SftpRelease {
  void operator()(sftp_session sftp) const noexcept { sftp_free(sftp); }
};
struct FileRelease {
  void operator()(sftp_file file) const noexcept { sftp_close(file); }
};
struct DirRelease {
  void operator()(sftp_dir dir) const noexcept { sftp_closedir(dir); }
};
struct AttributesRelease {
  void operator()(sftp_attributes attributes) const noexcept { sftp_attributes_free(attributes); }
};
struct KeyRelease {
  void operator()(ssh_key key) const noexcept { ssh_key_free(key); }
};
struct StringRelease {
  void operator()(char* text) const noexcept { ssh_string_free_char(text); }
};

/// The SSH session; releasing it also disconnects. The SFTP session and its files must be
/// released before it.
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionRelease>;
using SftpPtr = std::unique_ptr<sftp_session_struct, SftpRelease>;
using FilePtr = std::unique_ptr<sftp_file_struct, FileRelease>;
using DirPtr = std::unique_ptr<sftp_dir_struct, DirRelease>;
using AttributesPtr = std::unique_ptr<sftp_attributes_struct, AttributesRelease>;
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyRelease>;
using LibsshText = std::unique_ptr<char, StringRelease>;

}  // namespace hv::platform::ssh
