#!/usr/bin/env bash
# Restores the WebView2 SDK (NuGet package Microsoft.Web.WebView2, pinned version) with the dotnet
# CLI into FOLDER, and links FOLDER/sdk to the package's files. Skips the restore when it is there.
#   scripts/windows/webview2-sdk.sh FOLDER
set -euo pipefail
version=1.0.2903.40
folder=$(mkdir -p "$1" && cd "$1" && pwd)
package=$folder/packages/microsoft.web.webview2/$version

if [ ! -f "$package/build/native/include/WebView2.h" ]; then
  cat >"$folder/restore.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>net8.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="Microsoft.Web.WebView2" Version="$version" />
  </ItemGroup>
</Project>
PROJECT
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$folder/restore.csproj" --packages "$folder/packages" >"$folder/restore.log"
fi
ln -sfn "$package" "$folder/sdk"
