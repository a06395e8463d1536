// The companion's names for the requests an app sends and the frames that answer them: the
// protocol library holds the one reader and the one frame codec.
#pragma once

#include "app/computer/protocol/channel_frame.h"
#include "app/computer/protocol/channel_request.h"

namespace hv::companion {

using link::ChannelRequest;
using link::errorFrame;
using link::IgnoredMessage;
using link::kErrorFrame;
using link::kFrameHeader;
using link::kLastFrame;
using link::kMostFramePayload;
using link::kMostRecordsPerPage;
using link::kNotUnderstood;
using link::ReadRequest;
using link::readRequest;
using link::RefusedRequest;

}  // namespace hv::companion
