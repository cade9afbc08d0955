# What the Windows lane's scripts decide and do, in one module. What only Windows has (the registry,
# the hosts file, the certificate stores, programs, the screen) goes through the thin layer of
# Windows.psm1, which tests replace with fakes, so that every decision here is tested on Linux under
# PowerShell from NuGet.
Set-StrictMode -Version 3.0
$ErrorActionPreference = 'Stop'

$PolicyKey = 'HKLM:\Software\Policies\Microsoft\Edge\WebView2\AdditionalBrowserArguments'
$RuntimeClient = '{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
# Current runtimes ignore the WEBVIEW2_* variables for an elevated host: below this, the lane's way of
# handing over browser arguments is untried.
$MinimumRuntime = [version]'150.0.0.0'
$HostsMarker = '# tessalune-lane'

# The machine is reached only through Windows.psm1, by name, so that tests put a machine of their own in
# its place: a table of the layer's function names to script blocks.
$WindowsLayer = Import-Module "$PSScriptRoot/Windows.psm1" -Force -PassThru
function New-WindowsMachine {
    $machine = @{}
    foreach ($function in $WindowsLayer.ExportedFunctions.Values) { $machine[$function.Name] = $function.ScriptBlock }
    $machine
}
$script:Machine = New-WindowsMachine

function Set-LaneMachine([hashtable]$Machine) { $script:Machine = $Machine }
function Get-LaneMachine { $script:Machine }

# One call into Windows. A call that fails says which it was, with its arguments, in one line.
function Invoke-Machine([string]$Call) {
    if (-not $script:Machine.ContainsKey($Call)) { throw "lane: no such call into Windows: $Call" }
    try { & $script:Machine[$Call] @args }
    catch { throw "lane: $Call $($args -join ' ') failed: $($_.Exception.GetBaseException().Message -replace '\s*\r?\n\s*', ' ')" }
}

# One line that fails the job: what went wrong, the runtime's version and the policy values read back.
function New-LaneFailure([string]$What, [string]$RuntimeVersion, [string]$Executable = 'tessalune.exe') {
    "lane: $What; WebView2 Runtime $(if ($RuntimeVersion) { $RuntimeVersion } else { 'not found' }); $(Get-PolicyReadBack $Executable)"
}

function Get-PolicyReadBack([string]$Executable = 'tessalune.exe') {
    $values = foreach ($name in @($Executable, '*')) {
        $value = Invoke-Machine Get-RegistryValue $PolicyKey $name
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
        $version = Invoke-Machine Get-RegistryValue $place 'pv'
        if ($version -and $version -ne '0.0.0.0') { $runtime = $version; $where = $place; break }
    }
    [ordered]@{
        runtimeVersion = $runtime
        runtimeRegisteredAt = $where
        edgeVersion = Invoke-Machine Get-RegistryValue 'HKLM:\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{56EB18F8-B008-4CBD-B6D2-8C97FE7E9062}' 'pv'
        elevated = [bool](Invoke-Machine Test-Elevated)
        screen = Invoke-Machine Get-ScreenSize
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
        $before = Invoke-Machine Get-RegistryValue $PolicyKey $Executable
        Invoke-Machine Set-RegistryValue $PolicyKey $Executable $Arguments
        return @{ kind = 'policy'; name = $Executable; before = $before }
    }
    Invoke-Machine Set-ProcessVariable 'WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS' $Arguments
    @{ kind = 'environment' }
}

function Undo-BrowserArguments([hashtable]$Change) {
    if ($Change.kind -ne 'policy') {
        Invoke-Machine Set-ProcessVariable 'WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS' $null
    } elseif ($null -eq $Change.before) {
        Invoke-Machine Remove-RegistryValue $PolicyKey $Change.name
    } else {
        Invoke-Machine Set-RegistryValue $PolicyKey $Change.name $Change.before
    }
}

# Maps the names to the address in the hosts file, once: a name already mapped there to that address
# is left as it is, a name mapped to another address fails with one line. Our line carries a marker,
# by which Remove-HostsEntries takes it out again and nothing else; the rest of the file keeps every
# byte.
function Add-HostsEntries([string]$Path, [string]$Address, [string[]]$Names) {
    $text = Invoke-Machine Read-HostsFile $Path
    $mapped = @{}
    foreach ($line in $text -split '\r?\n') {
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
    # The file's own line break; a last line without one would run into ours.
    $break = if ($text.Contains("`r`n") -or -not $text) { "`r`n" } else { "`n" }
    $lead = if ($text -and -not $text.EndsWith("`n")) { $break } else { '' }
    Invoke-Machine Write-HostsFile $Path "$text$lead$Address $($missing -join ' ') $HostsMarker$break"
}

function Remove-HostsEntries([string]$Path) {
    $text = Invoke-Machine Read-HostsFile $Path
    $kept = [regex]::Replace($text, "(?m)^[^\r\n]*$([regex]::Escape($HostsMarker))(\r?\n|$)", '')
    if ($kept -ne $text) { Invoke-Machine Write-HostsFile $Path $kept }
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
    Set-Content -LiteralPath $certificateFile -Value $certificate.ExportCertificatePem() -NoNewline
    Set-Content -LiteralPath $keyFile -Value $key.ExportPkcs8PrivateKeyPem() -NoNewline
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
    $process = Invoke-Machine Start-Program $Node @($Script, '--cert', $CertificateFile, '--key', $KeyFile, '--port', "$Port", '--folder', $Folder) $out $err
    $deadline = [DateTime]::UtcNow.AddSeconds(20)
    while ([DateTime]::UtcNow -lt $deadline) {
        $told = if (Test-Path -LiteralPath $out) { Get-Content -Raw -LiteralPath $out } else { '' }
        if ($told -match '"port":(\d+)') { return [pscustomobject]@{ Process = $process; Port = [int]$Matches[1] } }
        if ($process.HasExited) { break }
        Start-Sleep -Milliseconds 100
    }
    $why = if (Test-Path -LiteralPath $err) { "$(Get-Content -Raw -LiteralPath $err)".Trim() } else { '' }
    Invoke-Machine Stop-Program $process
    throw "lane: the fixture could not serve on port ${Port}: $(if ($why) { $why } else { 'it told no port within 20 s' })"
}

# What the job changes on the machine is written down as it is made, one JSON line each, so that
# the last step undoes it all whatever failed or was cancelled in between.
function Add-LaneChange([string]$Journal, [hashtable]$Change) {
    Add-Content -LiteralPath $Journal -Value ($Change | ConvertTo-Json -Compress)
}

# Undoes every change of the journal, the last first, and says what it undid; the journal goes.
function Undo-LaneChanges([string]$Journal, [string]$HostsPath) {
    if (-not (Test-Path -LiteralPath $Journal)) { return }
    $changes = @(Get-Content -LiteralPath $Journal | Where-Object { $_ } | ForEach-Object { ConvertFrom-Json $_ -AsHashtable })
    [array]::Reverse($changes)
    foreach ($change in $changes) {
        switch ($change.kind) {
            'hosts' { Remove-HostsEntries $HostsPath; "undone: the hosts file's lines for the lane" }
            'certificate' { Invoke-Machine Remove-RootCertificate $change.thumbprint; "undone: certificate $($change.thumbprint) out of the root store" }
            default { Undo-BrowserArguments $change; "undone: browser arguments ($($change.kind))" }
        }
    }
    Remove-Item -LiteralPath $Journal
}

# The layer's calls against the real machine, under a scratch key, a scratch file and a certificate of
# their own, before any step leans on them: each call that misbehaves gives one line naming it; the
# calls that behave, an "ok" line each. Names with a space, brackets and a star in them, so that a
# call that takes a name as a pattern is caught. Nothing of the machine's own is touched: the key and
# the file are made here and removed, and the root store and the key's other values are compared
# before and after.
function Test-WindowsCalls([string]$ScratchKey, [string]$ScratchFile, [string]$Folder) {
    $failures = [Collections.Generic.List[string]]::new()
    $check = {
        param([string]$Call, [scriptblock]$Body)
        try {
            $problem = & $Body
            if ($problem) { $failures.Add("lane: self-check: $Call misbehaved: $problem") } else { "ok $Call" }
        } catch { $failures.Add("lane: self-check: $Call misbehaved: $($_.Exception.Message -replace '^lane: ', '')") }
    }
    $shown = { param($value) if ($null -eq $value) { '(none)' } else { "[$(@($value) -join '|')]" } }
    $names = { @(Invoke-Machine Get-RegistryValueNames $ScratchKey | Sort-Object) -join '|' }
    $values = [ordered]@{ 'tessalune.exe' = '--one'; '*' = '--every [program]'; 'other' = '--other' }

    & $check 'Get-RegistryValue (a key that is not there)' {
        $value = Invoke-Machine Get-RegistryValue $ScratchKey '*'
        if ($null -ne $value) { "read $(& $shown $value) from $ScratchKey, which is not there" }
    }
    & $check 'Set-RegistryValue' {
        foreach ($name in $values.Keys) { Invoke-Machine Set-RegistryValue $ScratchKey $name $values[$name] }
        $expected = @($values.Keys | Sort-Object) -join '|'
        if ((& $names) -cne $expected) { "after writing $expected the key holds [$(& $names)]" }
    }
    & $check 'Get-RegistryValue' {
        foreach ($name in $values.Keys) {
            $value = Invoke-Machine Get-RegistryValue $ScratchKey $name
            if ($value -isnot [string] -or $value -cne $values[$name]) { return "the value named $name read back as $(& $shown $value), not [$($values[$name])]" }
        }
        $absent = Invoke-Machine Get-RegistryValue $ScratchKey 'not there'
        if ($null -ne $absent) { "a value that is not there read back as $(& $shown $absent)" }
    }
    & $check 'Remove-RegistryValue' {
        Invoke-Machine Remove-RegistryValue $ScratchKey '*'
        Invoke-Machine Remove-RegistryValue $ScratchKey 'not there'
        if ((& $names) -cne 'other|tessalune.exe') { "removing the value named * left [$(& $names)], not [other|tessalune.exe]" }
        elseif ((Invoke-Machine Get-RegistryValue $ScratchKey 'other') -cne '--other') { 'removing the value named * changed the value named other' }
    }
    & $check 'Remove-RegistryKey' {
        Invoke-Machine Remove-RegistryKey $ScratchKey
        if (& $names) { "the scratch key still holds [$(& $names)]" }
    }

    & $check 'Read-HostsFile, Write-HostsFile' {
        if ((Invoke-Machine Read-HostsFile $ScratchFile) -ne '') { return "$ScratchFile is there already" }
        $text = "# a scratch file of the lane`r`n10.0.0.5 intranet.example   # Zoë's`r`nlast line without a break"
        Invoke-Machine Write-HostsFile $ScratchFile $text
        if ((Invoke-Machine Read-HostsFile $ScratchFile) -cne $text) { return 'the text read back is not the text written' }
        Add-HostsEntries $ScratchFile '127.0.0.1' @('tessalune.test')
        Remove-HostsEntries $ScratchFile
        $after = Invoke-Machine Read-HostsFile $ScratchFile
        Remove-Item -LiteralPath $ScratchFile
        if ($after -cne "$text`r`n") { "our line added and taken out again left [$after]" }
    }

    & $check 'Add-RootCertificate, Remove-RootCertificate, Get-RootCertificateThumbprints' {
        $before = @(Invoke-Machine Get-RootCertificateThumbprints | Sort-Object) -join ','
        $scratch = (New-LaneCertificate @('self-check.tessalune.invalid') $Folder).Certificate
        Invoke-Machine Add-RootCertificate ([Security.Cryptography.X509Certificates.X509Certificate2]::new($scratch.RawData))
        $added = @(Invoke-Machine Get-RootCertificateThumbprints)
        Invoke-Machine Remove-RootCertificate $scratch.Thumbprint
        $after = @(Invoke-Machine Get-RootCertificateThumbprints | Sort-Object) -join ','
        if ($added -notcontains $scratch.Thumbprint) { 'the certificate added is not in the store' }
        elseif ($after -ne $before) { 'the store after the removal is not the store before' }
    }

    & $check 'Invoke-Program' {
        $script = Join-Path $Folder 'arguments.ps1'
        Set-Content -LiteralPath $script -Value '$args | ForEach-Object { "[$_]" }; exit 3'
        $odd = @('two words', 'quote "x"', 'back\slash\', 'star *', 'bracket [x]')
        $run = Invoke-Machine Invoke-Program (Invoke-Machine Get-PowerShellPath) (@('-NoProfile', '-File', $script) + $odd) 60
        $expected = @($odd | ForEach-Object { "[$_]" }) -join "`n"
        if ($run.Status -ne 3) { "status $($run.Status), not 3: $($run.Output)" }
        elseif (($run.Output -replace "`r", '') -cne $expected) { "the program got [$($run.Output -replace '\r?\n', '|')]" }
    }
    & $check 'Start-Program, Wait-Program, Stop-Program' {
        $script = Join-Path $Folder 'arguments.ps1'
        $odd = @('two words', 'quote "x"', 'back\slash\', 'star *', '')
        $out = Join-Path $Folder 'arguments.out'
        $started = Invoke-Machine Start-Program (Invoke-Machine Get-PowerShellPath) (@('-NoProfile', '-File', $script) + $odd) $out (Join-Path $Folder 'arguments.err')
        if (-not (Invoke-Machine Wait-Program $started 60)) { return 'the program did not end within 60 s' }
        $got = @(Get-Content -LiteralPath $out) -join '|'
        if ($got -cne (@($odd | ForEach-Object { "[$_]" }) -join '|')) { return "the program got [$got]" }
        $running = Invoke-Machine Start-Program (Invoke-Machine Get-PowerShellPath) @('-NoProfile', '-Command', 'Start-Sleep 60') `
            (Join-Path $Folder 'sleep.out') (Join-Path $Folder 'sleep.err')
        Invoke-Machine Stop-Program $running
        if (-not $running.HasExited) { 'the program runs on after Stop-Program' }
    }
    & $check 'Test-Elevated, Get-ScreenSize' {
        $elevated = Invoke-Machine Test-Elevated
        $screen = Invoke-Machine Get-ScreenSize
        if ($elevated -isnot [bool]) { "Test-Elevated said $(& $shown $elevated)" }
        elseif ($screen -notmatch '^\d+x\d+$') { "Get-ScreenSize said $(& $shown $screen)" }
    }
    if ($failures.Count) { throw ($failures -join "`n") }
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

Export-ModuleMember -Function * -Variable PolicyKey, MinimumRuntime, HostsMarker, UninstallKey
