# On a failure: the whole desktop as it is now, into RESULTS (a window's own picture leaves the
# WebView2 area blank; the driver keeps the page's own picture beside its lines).
param([Parameter(Mandatory)][string]$Results)
Import-Module "$PSScriptRoot/Lane.psm1" -Force
New-Item -ItemType Directory -Force -Path $Results | Out-Null
Invoke-Machine Save-DesktopPicture (Join-Path (Resolve-Path -LiteralPath $Results).Path "desktop-$(Get-Date -Format 'HHmmss').png")
