# What the Windows lane's scripts decide and do, in one module. What only Windows has (the registry,
# the certificate stores, the screen) goes through $script:Machine, which tests replace with fakes, so
# that every decision here is tested on Linux under PowerShell from NuGet.
Set-StrictMode -Version 3.0
$ErrorActionPreference = 'Stop'

$PolicyKey = 'HKLM:\Software\Policies\Microsoft\Edge\WebView2\AdditionalBrowserArguments'
$RuntimeClient = '{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
# Current runtimes ignore the WEBVIEW2_* variables for an elevated host: below this, the lane's way of
# handing over browser arguments is untried.
$MinimumRuntime = [version]'150.0.0.0'
$HostsMarker = '# tessalune-lane'

$script:Machine = @{
    IsElevated       = {
        $identity = [Security.Principal.WindowsIdentity]::GetCurrent()
        ([Security.Principal.WindowsPrincipal]$identity).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)
    }
    ReadValue        = {
        param($Key, $Name)
        $item = Get-ItemProperty -Path $Key -Name $Name -ErrorAction SilentlyContinue
        if ($item) { $item.$Name } else { $null }
    }
    WriteValue       = {
        param($Key, $Name, $Value)
        if (-not (Test-Path $Key)) { New-Item -Path $Key -Force | Out-Null }
        New-ItemProperty -Path $Key -Name $Name -Value $Value -PropertyType String -Force | Out-Null
    }
    RemoveValue      = {
        param($Key, $Name)
        Remove-ItemProperty -Path $Key -Name $Name -ErrorAction SilentlyContinue
    }
    SetEnvironment   = { param($Name, $Value) [Environment]::SetEnvironmentVariable($Name, $Value, 'Process') }
    TrustCertificate = {
        param($Certificate)
        $store = [Security.Cryptography.X509Certificates.X509Store]::new('Root', 'LocalMachine')
        $store.Open('ReadWrite'); try { $store.Add($Certificate) } finally { $store.Close() }
    }
    DistrustCertificate = {
        param($Thumbprint)
        $store = [Security.Cryptography.X509Certificates.X509Store]::new('Root', 'LocalMachine')
        $store.Open('ReadWrite')
        try { $store.Certificates | Where-Object Thumbprint -eq $Thumbprint | ForEach-Object { $store.Remove($_) } }
        finally { $store.Close() }
    }
    ScreenSize       = {
        Add-Type -AssemblyName System.Windows.Forms
        $bounds = [Windows.Forms.Screen]::PrimaryScreen.Bounds
        "$($bounds.Width)x$($bounds.Height)"
    }
}

function Set-LaneMachine([hashtable]$Machine) { $script:Machine = $Machine }
function Get-LaneMachine { $script:Machine }

# One line that fails the job: what went wrong, the runtime's version and the policy values read back.
function New-LaneFailure([string]$What, [string]$RuntimeVersion, [string]$Executable = 'tessalune.exe') {
    "lane: $What; WebView2 Runtime $(if ($RuntimeVersion) { $RuntimeVersion } else { 'not found' }); $(Get-PolicyReadBack $Executable)"
}

function Get-PolicyReadBack([string]$Executable = 'tessalune.exe') {
    $values = foreach ($name in @($Executable, '*')) {
        $value = & $script:Machine.ReadValue $PolicyKey $name
        "$name=$(if ($null -eq $value) { '(none)' } else { $value })"
    }
    "policy AdditionalBrowserArguments: $($values -join ', ')"
}

# What the machine is. The runtime's registration: the EdgeUpdate client key's pv, machine-wide
# first (where hosted images register it), then per-user.
function Get-MachineFacts {
    $places = @(
        "HKLM:\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\$RuntimeClient",
        "HKLM:\SOFTWARE\Microsoft\EdgeUpdate\Clients\$RuntimeClient",
        "HKCU:\Software\Microsoft\EdgeUpdate\Clients\$RuntimeClient")
    $runtime = $null; $where = $null
    foreach ($place in $places) {
        $version = & $script:Machine.ReadValue $place 'pv'
        if ($version -and $version -ne '0.0.0.0') { $runtime = $version; $where = $place; break }
    }
    [ordered]@{
        runtimeVersion = $runtime
        runtimeRegisteredAt = $where
        edgeVersion = & $script:Machine.ReadValue 'HKLM:\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{56EB18F8-B008-4CBD-B6D2-8C97FE7E9062}' 'pv'
        elevated = [bool](& $script:Machine.IsElevated)
        screen = & $script:Machine.ScreenSize
    }
}

# A runner without the runtime, or with one older than the lane knows how to drive, fails the job.
function Assert-Runtime([string]$RuntimeVersion) {
    if (-not $RuntimeVersion) { throw (New-LaneFailure 'the WebView2 Runtime is not installed' $null) }
    $parsed = $null
    if (-not [version]::TryParse($RuntimeVersion, [ref]$parsed)) {
        throw (New-LaneFailure "the WebView2 Runtime's version is unreadable: $RuntimeVersion" $RuntimeVersion)
    }
    if ($parsed -lt $MinimumRuntime) {
        throw (New-LaneFailure "the WebView2 Runtime is too old: $RuntimeVersion, the lane needs $MinimumRuntime or later" $RuntimeVersion)
    }
}

# Where the engine takes its browser arguments from for this host: an elevated one only from the
# machine-wide policy; any other from the environment, which needs no administrator.
function Get-BrowserArgumentsTarget([bool]$Elevated) {
    if ($Elevated) { 'policy' } else { 'environment' }
}

# Hands the arguments over where the engine reads them, and says how to take them back.
function Set-BrowserArguments([string]$Target, [string]$Arguments, [string]$Executable = 'tessalune.exe') {
    if ($Target -eq 'policy') {
        $before = & $script:Machine.ReadValue $PolicyKey $Executable
        & $script:Machine.WriteValue $PolicyKey $Executable $Arguments
        return @{ kind = 'policy'; name = $Executable; before = $before }
    }
    & $script:Machine.SetEnvironment 'WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS' $Arguments
    @{ kind = 'environment' }
}

function Undo-BrowserArguments([hashtable]$Change) {
    if ($Change.kind -ne 'policy') {
        & $script:Machine.SetEnvironment 'WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS' $null
    } elseif ($null -eq $Change.before) {
        & $script:Machine.RemoveValue $PolicyKey $Change.name
    } else {
        & $script:Machine.WriteValue $PolicyKey $Change.name $Change.before
    }
}

# Maps the names to the address in the hosts file, once: a name already mapped there to that address
# is left as it is, a name mapped to another address fails with one line. Our lines carry a marker,
# by which Remove-HostsEntries takes them out again and nothing else.
function Add-HostsEntries([string]$Path, [string]$Address, [string[]]$Names) {
    $lines = @(if (Test-Path $Path) { Get-Content -Path $Path })
    $mapped = @{}
    foreach ($line in $lines) {
        $fields = ($line -replace '#.*$', '').Trim() -split '\s+'
        if ($fields.Count -lt 2) { continue }
        foreach ($name in $fields[1..($fields.Count - 1)]) {
            if (-not $mapped.ContainsKey($name.ToLowerInvariant())) { $mapped[$name.ToLowerInvariant()] = $fields[0] }
        }
    }
    $missing = foreach ($name in $Names) {
        $already = $mapped[$name.ToLowerInvariant()]
        if ($null -eq $already) { $name }
        elseif ($already -ne $Address) { throw "lane: $Path already maps $name to $already, not $Address" }
    }
    if (-not $missing) { return }
    # A last line without its line break would run into ours.
    $raw = if (Test-Path $Path) { [IO.File]::ReadAllText($Path) } else { '' }
    $break = if ($raw -and -not $raw.EndsWith("`n")) { [Environment]::NewLine } else { '' }
    Add-Content -Path $Path -Value "$break$Address $($missing -join ' ') $HostsMarker"
}

function Remove-HostsEntries([string]$Path) {
    if (-not (Test-Path $Path)) { return }
    $lines = @(Get-Content -Path $Path)
    $kept = @($lines | Where-Object { -not $_.EndsWith($HostsMarker) })
    if ($kept.Count -ne $lines.Count) { Set-Content -Path $Path -Value $kept }
}

# A self-signed certificate for the names, for server use, written as PEM for the fixture's server.
# The engine is told to trust it machine-wide (the root store) or by its key's SHA-256.
function New-LaneCertificate([string[]]$Names, [string]$Folder) {
    $key = [Security.Cryptography.ECDsa]::Create([Security.Cryptography.ECCurve+NamedCurves]::nistP256)
    $request = [Security.Cryptography.X509Certificates.CertificateRequest]::new("CN=$($Names[0])", $key, 'SHA256')
    $alternative = [Security.Cryptography.X509Certificates.SubjectAlternativeNameBuilder]::new()
    foreach ($name in $Names) { $alternative.AddDnsName($name) }
    $request.CertificateExtensions.Add($alternative.Build($true))
    $serverUse = [Security.Cryptography.OidCollection]::new()
    $serverUse.Add([Security.Cryptography.Oid]::new('1.3.6.1.5.5.7.3.1')) | Out-Null
    $request.CertificateExtensions.Add([Security.Cryptography.X509Certificates.X509EnhancedKeyUsageExtension]::new($serverUse, $true))
    $request.CertificateExtensions.Add([Security.Cryptography.X509Certificates.X509KeyUsageExtension]::new('DigitalSignature', $true))
    $now = [DateTimeOffset]::UtcNow
    $certificate = $request.CreateSelfSigned($now.AddMinutes(-5), $now.AddDays(2))
    New-Item -ItemType Directory -Force -Path $Folder | Out-Null
    $certificateFile = Join-Path $Folder 'fixture.crt'
    $keyFile = Join-Path $Folder 'fixture.key'
    Set-Content -Path $certificateFile -Value $certificate.ExportCertificatePem() -NoNewline
    Set-Content -Path $keyFile -Value $key.ExportPkcs8PrivateKeyPem() -NoNewline
    $spki = [Convert]::ToBase64String([Security.Cryptography.SHA256]::HashData($key.ExportSubjectPublicKeyInfo()))
    [pscustomobject]@{ Certificate = $certificate; CertificateFile = $certificateFile; KeyFile = $keyFile; SpkiHash = $spki }
}

# A real TLS handshake with the server at 127.0.0.1:Port under the name, trusting only `Trusted`:
# nothing when it is accepted, one line naming the refusal otherwise.
function Test-TlsAccepted([string]$Name, [int]$Port, [Security.Cryptography.X509Certificates.X509Certificate2]$Trusted) {
    $client = [Net.Sockets.TcpClient]::new()
    try {
        $client.Connect('127.0.0.1', $Port)
        $seen = @{ refusal = $null }
        $check = [Net.Security.RemoteCertificateValidationCallback] {
            param($source, $certificate, $chain, $errors)
            $ownChain = [Security.Cryptography.X509Certificates.X509Chain]::new()
            $ownChain.ChainPolicy.TrustMode = 'CustomRootTrust'
            $ownChain.ChainPolicy.RevocationMode = 'NoCheck'
            $ownChain.ChainPolicy.CustomTrustStore.Add($Trusted) | Out-Null
            $served = [Security.Cryptography.X509Certificates.X509Certificate2]::new($certificate)
            $names = $errors -band [Net.Security.SslPolicyErrors]::RemoteCertificateNameMismatch
            if ($names) { $seen.refusal = "it is not for $Name"; return $false }
            if (-not $ownChain.Build($served)) {
                $seen.refusal = ($ownChain.ChainStatus | ForEach-Object Status) -join ', '
                return $false
            }
            $true
        }.GetNewClosure()
        $stream = [Net.Security.SslStream]::new($client.GetStream(), $false, $check)
        try { $stream.AuthenticateAsClient($Name) }
        catch {
            $why = if ($seen.refusal) { $seen.refusal } else { $_.Exception.GetBaseException().Message }
            throw "lane: the certificate for $Name was refused on 127.0.0.1:${Port}: $why"
        }
        finally { $stream.Dispose() }
    } finally { $client.Dispose() }
}

# Starts the fixture's server and waits for its port, or for its one line of failure.
function Start-Fixture([string]$Node, [string]$Script, [string]$CertificateFile, [string]$KeyFile, [int]$Port, [string]$Folder) {
    New-Item -ItemType Directory -Force -Path $Folder | Out-Null
    $out = Join-Path $Folder 'fixture.out'
    $err = Join-Path $Folder 'fixture.err'
    $process = Start-Process -FilePath $Node -PassThru -NoNewWindow -RedirectStandardOutput $out -RedirectStandardError $err `
        -ArgumentList @($Script, '--cert', $CertificateFile, '--key', $KeyFile, '--port', $Port, '--folder', $Folder)
    $deadline = [DateTime]::UtcNow.AddSeconds(20)
    while ([DateTime]::UtcNow -lt $deadline) {
        $told = if (Test-Path $out) { Get-Content -Raw $out } else { '' }
        if ($told -match '"port":(\d+)') { return [pscustomobject]@{ Process = $process; Port = [int]$Matches[1] } }
        if ($process.HasExited) { break }
        Start-Sleep -Milliseconds 100
    }
    $why = if (Test-Path $err) { (Get-Content -Raw $err).Trim() } else { '' }
    if (-not $process.HasExited) { $process.Kill() }
    throw "lane: the fixture could not serve on port ${Port}: $(if ($why) { $why } else { 'it told no port within 20 s' })"
}

# What the job changes on the machine is written down as it is made, one JSON line each, so that
# the last step undoes it all whatever failed or was cancelled in between.
function Add-LaneChange([string]$Journal, [hashtable]$Change) {
    Add-Content -Path $Journal -Value ($Change | ConvertTo-Json -Compress)
}

# Undoes every change of the journal, the last first, and says what it undid; the journal goes.
function Undo-LaneChanges([string]$Journal, [string]$HostsPath) {
    if (-not (Test-Path $Journal)) { return }
    $changes = @(Get-Content -Path $Journal | Where-Object { $_ } | ForEach-Object { ConvertFrom-Json $_ -AsHashtable })
    [array]::Reverse($changes)
    foreach ($change in $changes) {
        switch ($change.kind) {
            'hosts' { Remove-HostsEntries $HostsPath; "undone: the hosts file's lines for the lane" }
            'certificate' { & $script:Machine.DistrustCertificate $change.thumbprint; "undone: certificate $($change.thumbprint) out of the root store" }
            default { Undo-BrowserArguments $change; "undone: browser arguments ($($change.kind))" }
        }
    }
    Remove-Item -Path $Journal
}

# The manifest's tests as a CTest file of their own: ctest --test-dir runs it as it is, with no
# CMake project. Each text is a bracket argument, which takes any character as it is.
function ConvertTo-CTestFile([object]$Manifest, [string]$TestsRoot) {
    $text = { param($value) $equals = '='; while ("$value".Contains("]$equals]")) { $equals += '=' }; "[$equals[$value]$equals]" }
    $lines = foreach ($test in $Manifest.tests) {
        $program = Join-Path $TestsRoot $test.program
        $arguments = @($test.arguments | ForEach-Object { & $text $_ }) -join ' '
        "add_test($(& $text $test.name) $(& $text $program) $arguments)"
        $properties = "TIMEOUT $($test.timeout) WORKING_DIRECTORY $(& $text (Split-Path $program))"
        if ($test.serial) { $properties += ' RUN_SERIAL ON' }
        if ($test.environment) { $properties += " ENVIRONMENT $(& $text (($test.environment | ForEach-Object { $_ -replace ';', '\;' }) -join ';'))" }
        "set_tests_properties($(& $text $test.name) PROPERTIES $properties)"
    }
    ($lines -join "`n") + "`n"
}

# ---- The Installer package's checks: Microsoft's consistency checks (ice-validation.ps1), and upgrades
# with the real Installer, a failed one among them (upgrades.ps1). What they decide is here; what they
# do on Windows goes through the calls at the end of this part alone.

$UninstallKey = 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'

# How the ICEs can run here: WiX v3's smoke.exe with the darice.cub beside it (on the hosted images,
# in $env:WIX\bin), else msival2.exe with its darice.cub (the Windows SDK's components for Installer
# developers). Neither: the reason, in one line.
function Get-IceCommand([string]$Smoke, [string]$MsiVal2, [string]$Package) {
    if ($Smoke) {
        return [pscustomobject]@{ Tool = 'smoke.exe'; Program = $Smoke; Arguments = @('-nologo', $Package); Reason = $null }
    }
    if ($MsiVal2) {
        $cub = $MsiVal2 -replace '[^\\/]+$', 'darice.cub'
        return [pscustomobject]@{ Tool = 'msival2.exe'; Program = $MsiVal2; Arguments = @($Package, $cub); Reason = $null }
    }
    [pscustomobject]@{ Tool = $null; Program = $null; Arguments = @(); Reason =
        "ICE validation cannot run on this runner: neither WiX v3's smoke.exe (`$env:WIX\bin, or the PATH) nor msival2.exe with darice.cub (the Windows SDK's components for Windows Installer developers) is installed" }
}

# The findings in a validator's output, one a line: smoke.exe writes "... error SMOK0204 : ICE60: text"
# ("warning SMOK1076" for a warning, and errors of its own, as SMOK0217, when an ICE cannot run);
# msival2.exe writes "ICE60<tab>ERROR<tab>text" (WARNING, INFO, or FAILURE when an ICE cannot run).
function ConvertFrom-IceReport([string]$Output) {
    foreach ($line in $Output -split "`r?`n") {
        if ($line -match '\b(error|warning)\s+([A-Z]+\d+)\s*:\s*(?:(ICE\d+)\s*:\s*)?(.*)$') {
            [pscustomobject]@{ Level = $Matches[1].ToLowerInvariant(); Check = $(if ($Matches[3]) { $Matches[3] } else { $Matches[2] }); Text = $Matches[4].Trim() }
        } elseif ($line -match '^(ICE\d+)\t+(ERROR|WARNING|INFO|FAILURE)\t+(.*)$') {
            $level = @{ ERROR = 'error'; FAILURE = 'error'; WARNING = 'warning'; INFO = 'info' }[$Matches[2].ToUpperInvariant()]
            [pscustomobject]@{ Level = $level; Check = $Matches[1]; Text = ($Matches[3] -replace '\t+', ' ').Trim() }
        }
    }
}

# Nothing when the package passed (warnings pass, and are kept in the results); else one line.
function Get-IceVerdict([object[]]$Findings, [int]$Status, [string]$Tool, [string]$Output) {
    $errors = @($Findings | Where-Object Level -eq 'error')
    if ($errors) {
        return "lane: ICE validation: $($errors.Count) error$(if ($errors.Count -ne 1) { 's' }), the first $($errors[0].Check): $($errors[0].Text)"
    }
    if ($Status -ne 0) {
        $first = @($Output -split "`r?`n" | Where-Object { $_.Trim() } | Select-Object -First 1)
        return "lane: ICE validation: $Tool ended with status $Status and named no error$(if ($first) { ": $($first[0].Trim())" })"
    }
    $null
}

# What the verbose log of the failed upgrade must show: the removal of the installed version right
# after InstallInitialize, and the failing action run after the program was copied. Nothing when it
# does; else what it does not.
function Test-FailedUpgradeLog([string]$Log, [string]$Action, [string]$File) {
    $started = @([regex]::Matches($Log, '(?m)^Action start [0-9:]+: (\w+)\.\s*$') | ForEach-Object { $_.Groups[1].Value })
    $initialize = [array]::IndexOf($started, 'InstallInitialize')
    if ($initialize -lt 0 -or $initialize + 1 -ge $started.Count -or $started[$initialize + 1] -ne 'RemoveExistingProducts') {
        return "the log does not show RemoveExistingProducts right after InstallInitialize (actions: $($started -join ', '))"
    }
    $copied = [regex]::Match($Log, "Executing op: FileCopy\([^\r\n]*DestName=$([regex]::Escape($File))[,)]")
    $failing = [regex]::Match($Log, "Executing op: CustomActionSchedule\(Action=$([regex]::Escape($Action))[,)]")
    if (-not $copied.Success) { return "the log shows no copy of $File" }
    if (-not $failing.Success) { return "the log shows no run of $Action" }
    if ($failing.Index -lt $copied.Index) { return "the log shows $Action run before $File was copied" }
    ''
}

# What a row of upgrades must leave: msiexec's status, the one package kept installed and no other,
# its files byte for byte. Each fault, one line.
function Get-InstallFaults([string]$Row, [int]$Status, [int]$Expected, [string[]]$Installed, [string]$Kept, [hashtable]$SameBytes) {
    if ($Status -ne $Expected) { "${Row}: msiexec status $Status, not $Expected" }
    if ((@($Installed) -join ', ') -ne $Kept) { "${Row}: installed: $(if ($Installed) { $Installed -join ', ' } else { 'nothing' }), not $Kept alone" }
    foreach ($name in $SameBytes.Keys | Sort-Object) {
        if (-not $SameBytes[$name]) { "${Row}: $name is not ${Kept}'s byte for byte" }
    }
}

# The Installer package's checks reach Windows through these calls alone, each literal (a registry
# value by its exact name, a program with its arguments whole), each run by its name through
# Invoke-Machine.
$script:InstallerCalls = @{
    'Get-RegistryValue' = {
        param([string]$Key, [string]$Name)
        if ($Key -notmatch '^HKLM:\\(.+)$') { throw "not a key of HKLM: $Key" }
        $base = [Microsoft.Win32.RegistryKey]::OpenBaseKey('LocalMachine', 'Registry64')
        $opened = $base.OpenSubKey($Matches[1], $false)
        if (-not $opened) { return $null }
        try { $opened.GetValue($Name, $null, 'DoNotExpandEnvironmentNames') } finally { $opened.Dispose() }
    }
    # A program run to its end: its status and what it wrote; after TimeoutSeconds it is ended, status -1.
    'Invoke-Program' = {
        param([string]$FilePath, [string[]]$ArgumentList = @(), [int]$TimeoutSeconds = 0)
        $start = [Diagnostics.ProcessStartInfo]::new($FilePath)
        foreach ($argument in $ArgumentList) { $start.ArgumentList.Add($argument) }
        $start.UseShellExecute = $false
        $start.RedirectStandardOutput = $true
        $start.RedirectStandardError = $true
        $process = [Diagnostics.Process]::Start($start)
        try {
            $out = $process.StandardOutput.ReadToEndAsync()
            $err = $process.StandardError.ReadToEndAsync()
            if (-not $process.WaitForExit($(if ($TimeoutSeconds -gt 0) { $TimeoutSeconds * 1000 } else { -1 }))) {
                $process.Kill($true); $process.WaitForExit()
                return [pscustomobject]@{ Status = -1; Output = "ended after $TimeoutSeconds s" }
            }
            $process.WaitForExit()
            [pscustomobject]@{ Status = $process.ExitCode; Output = ($out.Result + $err.Result).TrimEnd() }
        } finally { $process.Dispose() }
    }
    # A program that runs on beside the script, its output into files.
    'Start-Program' = {
        param([string]$FilePath, [string[]]$ArgumentList, [string]$OutputFile, [string]$ErrorFile)
        $options = @{ FilePath = $FilePath; PassThru = $true; NoNewWindow = $true; RedirectStandardOutput = $OutputFile; RedirectStandardError = $ErrorFile }
        if ($ArgumentList) { $options.ArgumentList = $ArgumentList }
        Start-Process @options
    }
    'Wait-Program' = { param($Process, [int]$Seconds) $Process.WaitForExit($Seconds * 1000) }
    'Stop-Program' = { param($Process) if (-not $Process.HasExited) { $Process.Kill($true); $Process.WaitForExit() } }
}

function Invoke-Machine([string]$Call) {
    if (-not $script:InstallerCalls.ContainsKey($Call)) { throw "lane: no such call into Windows: $Call" }
    & $script:InstallerCalls[$Call] @args
}

Export-ModuleMember -Function * -Variable PolicyKey, MinimumRuntime, HostsMarker, UninstallKey
