// The web and SSH sources as the screens call them: tracks shared, SSH addresses in parts.
#pragma once

#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/library/track.h"
#include "app/ui/dialogs/ssh_hooks.h"

namespace hv {

class SftpSource;
class WebSource;

/// The songs behind a web address, ready to play.
Task<std::vector<TrackRef>> resolveWebTracks(WebSource& web, std::string address);
/// The SSH source's operations for the web address dialog.
SshHooks sshHooks(SftpSource& sftp);

}  // namespace hv
