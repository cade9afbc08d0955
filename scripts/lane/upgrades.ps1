# Upgrades with the real Windows Installer, which removes the installed version inside the install's
# transaction (docs/release.md): the release's package (N) installed, then three packages of N+1 made
# for these rows (scripts/lane/upgrade-packages), each row checking what is installed after it:
#   1. an upgrade that fails right after copying its files: status 1603, the whole transaction rolled
#      back, the removal of N included: N alone installed, its files byte for byte, and it starts;
#   2. the same upgrade without the failure: status 0, N+1 alone installed, its files byte for byte;
#   3. N+1 made again with other bytes: status 0, that package alone installed, its files byte for byte.
# Everything is removed at the end. The Installer's logs go to RESULTS/upgrades.
param([Parameter(Mandatory)][string]$Artifact, [Parameter(Mandatory)][string]$Results)
Import-Module "$PSScriptRoot/Lane.psm1" -Force
$artifact = (Resolve-Path -LiteralPath $Artifact).Path
$logs = Join-Path $Results 'upgrades'
New-Item -ItemType Directory -Force -Path $logs | Out-Null
$upgrades = Join-Path $artifact 'upgrades'
$packages = Get-Content -Raw -LiteralPath (Join-Path $upgrades 'packages.json') | ConvertFrom-Json -AsHashtable
$folder = Join-Path $env:ProgramFiles 'Tessalune'
$probe = Join-Path $artifact 'tests/bin/probe.exe'
$files = 'tessalune.exe', 'WebView2Loader.dll'

function Invoke-Installer([string]$Action, [string]$Package, [string]$Log) {
    (Invoke-Machine Invoke-Program msiexec.exe @($Action, $Package, '/qn', '/norestart', '/l*v', (Join-Path $logs $Log)) 600).Status
}
function Install([string]$Name) {
    Invoke-Installer '/i' (Join-Path $upgrades $packages[$Name].package) "$Name.log"
}
# The names of the packages whose product the Installer has registered.
function Get-Installed {
    foreach ($name in $packages.Keys | Sort-Object) {
        if (Invoke-Machine Get-RegistryValue "$UninstallKey\$($packages[$name].productCode)" 'DisplayVersion') { $name }
    }
}
# Whether each installed file is the named package's, byte for byte.
function Get-SameBytes([string]$Name) {
    $digest = { param($path) [Convert]::ToHexString([Security.Cryptography.SHA256]::HashData([IO.File]::ReadAllBytes($path))) }
    $same = @{}
    foreach ($file in $files) {
        $installed = Join-Path $folder $file
        $same[$file] = (Test-Path -LiteralPath $installed) -and ((& $digest $installed) -eq (& $digest (Join-Path $upgrades "$Name/$file")))
    }
    $same
}
function Test-Row([string]$Row, [int]$Status, [int]$Expected, [string]$Kept) {
    @(Get-InstallFaults $Row $Status $Expected @(Get-Installed) $Kept (Get-SameBytes $Kept))
}

$failures = @()
try {
    $status = Install 'installed'
    if ($status) { throw "the release's package did not install: msiexec status $status (see upgrades/installed.log)" }

    $status = Install 'failing'
    $sequence = Test-FailedUpgradeLog (Get-Content -Raw -LiteralPath (Join-Path $logs 'failing.log')) 'FailAfterFiles' 'tessalune.exe'
    if ($sequence) { $failures += "the failed upgrade: $sequence (see upgrades/failing.log)" }
    $failures += Test-Row 'the failed upgrade' $status 1603 'installed'
    if (-not $failures) {
        $running = Invoke-Machine Start-Program (Join-Path $folder 'tessalune.exe') @() (Join-Path $logs 'program.out') (Join-Path $logs 'program.err')
        $window = Invoke-Machine Invoke-Program $probe @('window', 'webview', '60000', 'caption=Tessalune') 90
        if ($window.Status) { $failures += "the failed upgrade: the version kept showed no Tessalune window: $($window.Output)" }
        Invoke-Machine Invoke-Program $probe @('close', 'webview') 60 | Out-Null
        if (-not (Invoke-Machine Wait-Program $running 30)) { Invoke-Machine Stop-Program $running; $failures += 'the failed upgrade: the version kept did not end after its window closed' }
        elseif ($running.ExitCode) { $failures += "the failed upgrade: the version kept ended with status $($running.ExitCode) after a close" }
    }

    $failures += Test-Row 'the upgrade' (Install 'upgrade') 0 'upgrade'
    $failures += Test-Row 'the same version rebuilt' (Install 'rebuilt') 0 'rebuilt'
} catch { $failures += $_.Exception.Message }
finally {
    foreach ($name in @(Get-Installed)) { Invoke-Installer '/x' $packages[$name].productCode "remove-$name.log" | Out-Null }
}
if ($failures) { [Console]::Error.WriteLine("lane: upgrades: $($failures -join '; ')"); exit 1 }
"a failed upgrade to $($packages.failing.version) left $($packages.installed.version) installed, byte for byte, and starting; the upgrade and the same version rebuilt each left their own files alone"
