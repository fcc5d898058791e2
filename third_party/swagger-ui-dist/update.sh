#!/bin/sh
# Replaces the viewer files here with those of swagger-ui-dist VERSION.
set -eu
version=$1
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
(cd "$dir" && npm pack --silent "swagger-ui-dist@$version" >/dev/null && tar xzf "swagger-ui-dist-$version.tgz")
sha256sum "$dir/swagger-ui-dist-$version.tgz"
for f in LICENSE NOTICE favicon-16x16.png favicon-32x32.png index.css oauth2-redirect.html oauth2-redirect.js \
    swagger-ui-bundle.js swagger-ui-bundle.js.LICENSE.txt swagger-ui-standalone-preset.js \
    swagger-ui-standalone-preset.js.LICENSE.txt swagger-ui.css; do
  cp "$dir/package/$f" "$here/$f"
done
