# The real-engine check: the release's program for the test host against the machine's WebView2
# Runtime, once with Microsoft's loader beside the program and once with the loader the program
# carries, mapped from memory. The fixture's page reports itself to the fixture's server (the bridge,
# its address, the clipboard), so that those are proven with no debugging port at all;
# tests/chromium/lane-driver.mjs starts the program (each start with an AppData of its own), gives the
# page the focus as a person would, reads the page's report, and over the DevTools protocol checks
# what only it can (developer tools, a killed engine process, the page's picture), saying "not run"
# with the reason where the engine's port is never written or refused.
#
# The fixture is served over HTTPS on 127.0.0.1. -Trust machine (the default) maps the host in the
# hosts file and trusts the certificate in the machine's root store, as a partner's machine would;
# -Trust arguments tells the engine both through browser arguments instead. The browser arguments go
# where the engine reads them for this host (the machine-wide policy when elevated). Every change is
# written to RESULTS/changes.jsonl first and undone at the end, failed or not.
param(
    [Parameter(Mandatory)][string]$Artifact,
    [Parameter(Mandatory)][string]$Results,
    [ValidateSet('machine', 'arguments')][string]$Trust = 'machine')
Import-Module "$PSScriptRoot/Lane.psm1" -Force
$artifact = (Resolve-Path -LiteralPath $Artifact).Path
New-Item -ItemType Directory -Force -Path $Results | Out-Null
$results = (Resolve-Path -LiteralPath $Results).Path
$facts = Get-Content -Raw -LiteralPath (Join-Path $artifact 'facts.json') | ConvertFrom-Json
$machine = Get-MachineFacts
$journal = Join-Path $results 'changes.jsonl'
$hostsFile = "$env:SystemRoot\System32\drivers\etc\hosts"
$names = @($facts.host, "other.$($facts.host)")
$chromium = Join-Path $artifact 'lane/tests/chromium'
$fixtureFolder = Join-Path $results 'fixture'
$fixture = $null
$failed = $false
try {
    Assert-Runtime $machine.runtimeVersion
    $npm = Invoke-Machine Invoke-Program $(if ($IsWindows) { 'npm.cmd' } else { 'npm' }) @('ci', '--prefix', $chromium, '--no-audit', '--no-fund', '--loglevel=error') 600 -Show
    if ($npm.Status) { throw (New-LaneFailure "npm ci of the driver's packages failed (status $($npm.Status))" $machine.runtimeVersion) }

    $certificate = New-LaneCertificate $names $fixtureFolder
    $port = if ($Trust -eq 'machine') { 443 } else { 0 }
    try {
        $fixture = Start-Fixture 'node' (Join-Path $chromium 'fixture.mjs') $certificate.CertificateFile $certificate.KeyFile $port $fixtureFolder
    } catch { throw (New-LaneFailure ($_.Exception.Message -replace '^lane: ', '') $machine.runtimeVersion) }
    try { Test-TlsAccepted $facts.host $fixture.Port $certificate.Certificate }
    catch { throw (New-LaneFailure ($_.Exception.Message -replace '^lane: ', '') $machine.runtimeVersion) }

    $arguments = '--remote-debugging-port=0'
    if ($Trust -eq 'machine') {
        Add-LaneChange $journal @{ kind = 'hosts' }
        Add-HostsEntries $hostsFile '127.0.0.1' $names
        Add-LaneChange $journal @{ kind = 'certificate'; thumbprint = $certificate.Certificate.Thumbprint }
        Invoke-Machine Add-RootCertificate $certificate.Certificate
    } else {
        $rules = ($names | ForEach-Object { "MAP $_ 127.0.0.1:$($fixture.Port)" }) -join ', '
        $arguments += " --host-resolver-rules=`"$rules`" --ignore-certificate-errors-spki-list=$($certificate.SpkiHash)"
    }
    $target = Get-BrowserArgumentsTarget $machine.elevated
    Add-LaneChange $journal (Set-BrowserArguments $target $arguments)
    $said = "WebView2 Runtime $($machine.runtimeVersion); $(Get-PolicyReadBack)"
    "browser arguments through the $target`: $said"

    foreach ($path in 'beside', 'carried') {
        $folder = Join-Path $results "program-$path"
        New-Item -ItemType Directory -Force -Path $folder | Out-Null
        Copy-Item -LiteralPath (Join-Path $artifact 'program/tessalune.exe') -Destination $folder
        if ($path -eq 'beside') { Copy-Item -LiteralPath (Join-Path $artifact 'program/WebView2Loader.dll') -Destination $folder }
        "== Microsoft's loader $(if ($path -eq 'beside') { 'beside the program' } else { 'carried by the program, mapped from memory' })"
        $driver = Invoke-Machine Invoke-Program 'node' @(
            (Join-Path $chromium 'lane-driver.mjs'), '--appdata-root', (Join-Path $results "appdata-$path"),
            '--page-report', (Join-Path $fixtureFolder 'page.jsonl'), '--start-address', $facts.startAddress,
            '--screen', $machine.screen, '--probe', (Join-Path $artifact 'tests/bin/probe.exe'),
            '--focus', (Invoke-Machine Get-PowerShellPath), '--focus', '-NoProfile', '--focus', '-File', '--focus', (Join-Path $PSScriptRoot 'focus-window.ps1'),
            '--facts', $said, '--results', (Join-Path $results "driver-$path"), '--', (Join-Path $folder 'tessalune.exe')) 900 -Show
        if ($driver.Status) { $failed = $true }
    }
} catch {
    [Console]::Error.WriteLine($_.Exception.Message)
    $failed = $true
} finally {
    if ($fixture) { Invoke-Machine Stop-Program $fixture.Process }
    Undo-LaneChanges $journal $hostsFile
}
if ($failed) { exit 1 }
