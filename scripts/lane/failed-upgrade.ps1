# A failed upgrade with the real Windows Installer leaves the old version working: the release's
# package installed, then an upgrade made for this row only (version N+1, scripts/lane/failing-upgrade)
# that fails right after its files are copied. The Installer must roll its whole transaction back,
# the removal of the old version included: status 1603, the old version still installed, its files
# byte for byte, and it starts. The Installer's logs go to RESULTS/failed-upgrade.
param([Parameter(Mandatory)][string]$Artifact, [Parameter(Mandatory)][string]$Results)
Import-Module "$PSScriptRoot/Lane.psm1" -Force
$artifact = (Resolve-Path -LiteralPath $Artifact).Path
$logs = Join-Path $Results 'failed-upgrade'
New-Item -ItemType Directory -Force -Path $logs | Out-Null
$upgrade = Join-Path $artifact 'installer/upgrade'
$packages = Get-Content -Raw -LiteralPath (Join-Path $upgrade 'packages.json') | ConvertFrom-Json
$old = $packages.installed
$new = $packages.failing
$folder = Join-Path $env:ProgramFiles 'Tessalune'
$probe = Join-Path $artifact 'tests/bin/probe.exe'
# The old version's files as the release ships them.
$shipped = @{ 'tessalune.exe' = Join-Path $artifact 'program/tessalune.exe'; 'WebView2Loader.dll' = Join-Path $artifact 'program/WebView2Loader.dll' }

$oldPackage = (Resolve-Path -LiteralPath (Join-Path $upgrade $old.package)).Path
$newPackage = (Resolve-Path -LiteralPath (Join-Path $upgrade $new.package)).Path

function Invoke-Installer([string]$Action, [string]$Package, [string]$Log) {
    (Invoke-Machine Invoke-Program msiexec.exe @($Action, $Package, '/qn', '/norestart', '/l*v', (Join-Path $logs $Log)) 600).Status
}
function Get-InstalledVersion([string]$ProductCode) {
    Invoke-Machine Get-RegistryValue "$UninstallKey\$ProductCode" 'DisplayVersion'
}
function Test-SameBytes([string]$Installed, [string]$Shipped) {
    if (-not (Test-Path -LiteralPath $Installed)) { return $false }
    $digest = { param($path) [Convert]::ToHexString([Security.Cryptography.SHA256]::HashData([IO.File]::ReadAllBytes($path))) }
    (& $digest $Installed) -eq (& $digest $Shipped)
}

$failures = @()
try {
    $status = Invoke-Installer '/i' $oldPackage 'install.log'
    if ($status) { throw "the release's package did not install: msiexec status $status (see failed-upgrade/install.log)" }

    $status = Invoke-Installer '/i' $newPackage 'failing-upgrade.log'
    $log = Get-Content -Raw -LiteralPath (Join-Path $logs 'failing-upgrade.log')
    $sequence = Test-FailedUpgradeLog $log 'FailAfterFiles' 'tessalune.exe'
    if ($sequence) { $failures += "$sequence (see failed-upgrade/failing-upgrade.log)" }
    $same = @{}
    foreach ($name in $shipped.Keys) { $same[$name] = Test-SameBytes (Join-Path $folder $name) $shipped[$name] }
    $failures += @(Get-RollbackFaults $status (Get-InstalledVersion $old.productCode) $old.version ([bool](Get-InstalledVersion $new.productCode)) $same)

    if (-not $failures) {
        $running = Invoke-Machine Start-Program (Join-Path $folder 'tessalune.exe')
        $window = Invoke-Machine Invoke-Program $probe @('window', 'webview', '60000', 'caption=Tessalune') 90
        if ($window.Status) { $failures += "the old version showed no Tessalune window: $($window.Output)" }
        Invoke-Machine Invoke-Program $probe @('close', 'webview') 60 | Out-Null
        if (-not (Invoke-Machine Wait-Program $running 30)) { Invoke-Machine Stop-Program $running; $failures += 'the old version did not end after its window closed' }
        elseif ($running.ExitCode) { $failures += "the old version ended with status $($running.ExitCode) after a close" }
    }
} catch { $failures += $_.Exception.Message }
finally {
    foreach ($product in $new, $old) {
        if (Get-InstalledVersion $product.productCode) { Invoke-Installer '/x' $product.productCode "remove-$($product.version).log" | Out-Null }
    }
}
if ($failures) { [Console]::Error.WriteLine("lane: failed upgrade: $($failures -join '; ')"); exit 1 }
"an upgrade to $($new.version) that failed after copying its files (status 1603) left $($old.version) installed, byte for byte, and starting"
