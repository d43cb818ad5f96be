# Shared by the benchmark scripts that run the whole program: source it; it
# defines serve_page_as_sdk.

# Publishes the page in directory $1 as the only SDK, with id $3, on a local
# mirror whose files lie below $2; starts the mirror (build in $BUILD_DIR,
# default build/release). Sets mirror (its base URL, ending in /),
# mirror_pid and config_url (what BREVINA_CONFIG_MIRRORS takes).
# The bundle is signed with the demo key, which the development build trusts;
# a build that trusts no keys checks no signatures.
serve_page_as_sdk() {
  local page=$1 root=$2 sdk=$3 tools=${BUILD_DIR:-build/release}/tools
  mkdir -p "$root/sdks" "$root/pub-json-data/__mirelo-global-docs"
  "$tools/bundle/brevina-bundle" pack "$page" -o "$root/sdks/$sdk.zip" >/dev/null
  local seal
  seal=$("$tools/bundle/brevina-bundle" sign "$root/sdks/$sdk.zip" --key demo/keys/demo-sdk.key --id "$sdk" --version 1)
  "$tools/mirror/brevina-mirror" --port 0 "$root" >"$root.out" &
  mirror_pid=$!
  for _ in $(seq 50); do grep -q '^listening on ' "$root.out" && break; sleep 0.1; done
  mirror=$(sed -n 's/^listening on //p' "$root.out")
  config_url="${mirror}pub-json-data/__mirelo-global-docs/global-app-config-doc"
  printf '{"all_flutter_sdks":[{"id":"%s","main_file":"index.html","local_path":"static-sdk-assets/%s","remote_path":"sdks/%s.zip","remote_cdn_url":"%s",\n%s}]}' \
    "$sdk" "$sdk" "$sdk" "$mirror" "$seal" >"$root/pub-json-data/__mirelo-global-docs/global-app-config-doc"
}
