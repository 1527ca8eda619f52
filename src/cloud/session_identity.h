// The one process-wide record of the cloud client: service address, client
// constants, handshake keys, the account's token and the server addresses.
// Written during start-up (handshake, adapter) and by the login worker while
// the login window waits; read by everything after that.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cloud/ciphers.h"

namespace ovidra::cloud {

// Largest texts the record holds; longer values from outside are refused.
inline constexpr std::size_t kHostChars = 17;
inline constexpr std::size_t kSchemeChars = 9;
inline constexpr std::size_t kPathSegmentChars = 129;
inline constexpr std::size_t kKeyTextChars = 259;
inline constexpr std::size_t kServicePublicKeyChars = 511;
inline constexpr std::size_t kServerAddressChars = 16;

struct SessionIdentity {
    SessionIdentity();

    // isnew of login.do: 1 once the user typed in the login window.
    std::atomic<int> isnew{0};

    std::string cl = "pc";
    std::string cv = "2.0";
    std::string pv = "2.0";
    std::string tm;                           // fixed at the handshake
    std::string identity_segment = "zenlat";  // only in the identity text
    std::string handshake_token;
    std::string pk;
    std::string client_exponent;  // upper-case hex
    std::string client_modulus;
    std::string public_key_text;
    std::string identity_text;
    std::string first_contact_key;
    std::string service_public_key;
    std::string service_exponent;
    std::string service_modulus;
    std::string key_value;  // 4 characters
    std::string password_digest;
    std::string token;
    std::string device_protocol = "3.0";
    std::string mac;
    std::string local_ip;
    std::string subnet_mask;
    std::string device_key_prefix;  // copy of key_value for device messages
    // Incremented before each use, so the first local UDP port is 18886.
    std::atomic<uint16_t> next_udp_port{18885};
    int us = 0;
    int ts = 1;
    std::string client_secret = "m3dKe8vQo5rT@wXa@";

    std::string host = "cloud.ovidra.net";
    uint16_t port = 80;
    std::string scheme = "https";
    std::string path_segment = "Vrel";
    // libcurl connect-to entries ("HOST:PORT:ADDR:PORT") so the URL forms stay
    // unchanged while the requests reach another address.
    std::vector<std::string> connect_to;
    // Tried before connect_to by FetchUrl: its plain http:// on port 80 may have
    // to reach another listener than the https:// form B on the same port.
    std::vector<std::string> plain_connect_to;
    bool verbose_transport = false;
    long connect_timeout_s = 15;
    long total_timeout_s = 20;
    // The whole paged device-list load, however many pages it takes.
    int device_list_deadline_ms = 60000;

    std::string def_tran_ip;
    int def_tran_port_udp = 0;
    int def_tran_port_tcp = 0;
    std::string first_detection_ip;
    int first_detection_port_tcp = 0;
    int first_detection_port_udp = 0;
    std::string second_detection_ip;
    int second_detection_port_tcp = 0;
    int second_detection_port_udp = 0;
    std::string traversal_ip;
    int traversal_port = 0;

    RsaKeyPair client_key;
};

// The process-wide record.
SessionIdentity& TheSessionIdentity();

}  // namespace ovidra::cloud
