// Decryption of a text sealed with AES-256-GCM under a key derived from
// another text (the password of a cloud binding request, under the account's
// user name).
#pragma once

#include <string>
#include <string_view>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::model {

// ciphertext: standard base64 (with padding) of a 12-byte nonce followed by
// the sealed data and its 16-byte tag; the key is SHA-256 of keyText.
// Failures (each wrapping its cause where there is one): "Base64解码失败: …",
// "密文过短，无法提取Nonce", "解密失败 (可能是密钥错误或密文损坏): …".
vyx::Result<std::string> Decrypt(std::string_view ciphertext, std::string_view keyText);

}  // namespace pylora::model
