// The signed-in user's model and media gateway keys, with gateway addresses
// normalised so that no local route is ever pointed at this computer and no
// key travels in clear.
#pragma once

#include <string>

#include "pavo_base/value.h"

namespace billing_client {

pavo_base::Dict get_api_key();       // GET /me/api-key
pavo_base::Dict get_media_api_key(); // GET /me/media-api-key

// {api_key, base_url, model, group_name, api_key_mask}
pavo_base::Dict get_model_credentials();
// {api_key, base_url, group_name, api_key_mask, newapi_user_id}
pavo_base::Dict get_media_credentials();
std::string get_bound_api_key();

// "scheme://authority/path" without query, fragment or final "/"; "/v1" for an
// empty path. A missing, empty or loopback address gives the fallback.
// Only https is accepted: the key is sent to this address.
std::string normalize_model_base_url(const pavo_base::Value& address);
std::string normalize_media_base_url(const pavo_base::Value& address);

} // namespace billing_client
