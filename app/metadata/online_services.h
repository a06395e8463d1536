// OnlineServices: what the online cover and photo searches ask through.
#pragma once

#include "app/metadata/endpoints.h"
#include "app/metadata/request_queue.h"
#include "app/metadata/song_details_finder.h"
#include "app/platform/http_client.h"

namespace hv {

/// The client, the services' addresses, and the queues that two searches share so that
/// each service is asked at one pace: MusicBrainz through the song details finder, Deezer
/// through its queue. The searches hold references; the lookup owns them all.
struct OnlineServices {
  platform::HttpClient& http;
  MetadataEndpoints endpoints;
  SongDetailsFinder& details;
  RequestQueue& deezer;
};

}  // namespace hv
