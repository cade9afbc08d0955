# The Windows lane's PowerShell, here: every script parsed, and the module's decisions held to their
# cases with the Windows-only parts (registry, certificate stores, screen) faked. The certificate,
# the fixture's server and the TLS handshake are real.
#   pwsh -NoProfile -File tests/lane/Lane.Tests.ps1
Set-StrictMode -Version 3.0
$ErrorActionPreference = 'Stop'
$root = (Resolve-Path "$PSScriptRoot/../..").Path
Import-Module "$root/scripts/lane/Lane.psm1" -Force

$failed = 0
function Check([string]$Name, [scriptblock]$Body) {
    try { & $Body; Write-Output "ok $Name" }
    catch { $script:failed++; Write-Output "FAIL ${Name}: $($_.Exception.Message)" }
}
function Expect($Actual, $Expected, [string]$What) {
    if ("$Actual" -cne "$Expected") { throw "${What}: expected [$Expected], got [$Actual]" }
}
function Expect-Throws([scriptblock]$Body, [string]$Pattern) {
    try { & $Body } catch {
        $message = $_.Exception.Message
        if ($message -notmatch $Pattern) { throw "threw [$message], not matching [$Pattern]" }
        if ($message -match "`n") { throw "threw more than one line: [$message]" }
        return $message
    }
    throw "did not throw (expected [$Pattern])"
}

# A machine whose registry is a table, whose environment and root store are lists.
function New-FakeMachine([hashtable]$Registry = @{}, [bool]$Elevated = $true) {
    $state = @{ registry = $Registry; environment = @{}; trusted = [Collections.Generic.List[string]]::new() }
    @{
        state            = $state
        IsElevated       = { $Elevated }.GetNewClosure()
        ReadValue        = { param($Key, $Name) $state.registry["$Key|$Name"] }.GetNewClosure()
        WriteValue       = { param($Key, $Name, $Value) $state.registry["$Key|$Name"] = $Value }.GetNewClosure()
        RemoveValue      = { param($Key, $Name) $state.registry.Remove("$Key|$Name") }.GetNewClosure()
        SetEnvironment   = { param($Name, $Value) $state.environment[$Name] = $Value }.GetNewClosure()
        TrustCertificate = { param($Certificate) $state.trusted.Add($Certificate.Thumbprint) }.GetNewClosure()
        DistrustCertificate = { param($Thumbprint) $state.trusted.Remove($Thumbprint) | Out-Null }.GetNewClosure()
        ScreenSize       = { '1024x768' }
    }
}

Check 'every script of the lane parses' {
    $scripts = Get-ChildItem -Path "$root/scripts/lane", "$root/tests/lane" -Include *.ps1, *.psm1 -Recurse
    if ($scripts.Count -lt 2) { throw "found only $($scripts.Count) scripts" }
    foreach ($script in $scripts) {
        $tokens = $null; $errors = $null
        [Management.Automation.Language.Parser]::ParseFile($script.FullName, [ref]$tokens, [ref]$errors) | Out-Null
        if ($errors) { throw "$($script.Name):$($errors[0].Extent.StartLineNumber): $($errors[0].Message)" }
    }
}

Check 'browser arguments: an elevated host through the policy, restored as it was' {
    $policy = "$PolicyKey|tessalune.exe"
    foreach ($case in @(@{ before = $null }, @{ before = '--lang=de' })) {
        $registry = @{}
        if ($case.before) { $registry[$policy] = $case.before }
        $machine = New-FakeMachine $registry
        Set-LaneMachine $machine
        $target = Get-BrowserArgumentsTarget -Elevated (& $machine.IsElevated)
        $change = Set-BrowserArguments $target '--remote-debugging-port=0'
        Expect $registry[$policy] '--remote-debugging-port=0' 'the policy value'
        Expect $machine.state.environment.Count 0 'variables set'
        Undo-BrowserArguments $change
        Expect $registry.ContainsKey($policy) ([bool]$case.before) 'the value after the undo is there'
        Expect $registry[$policy] $case.before 'the value after the undo'
    }
}

Check 'browser arguments: a host that is not elevated through the environment' {
    $machine = New-FakeMachine -Elevated $false
    Set-LaneMachine $machine
    $change = Set-BrowserArguments (Get-BrowserArgumentsTarget -Elevated $false) '--remote-debugging-port=0'
    Expect $machine.state.registry.Count 0 'policy values written'
    Expect $machine.state.environment['WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS'] '--remote-debugging-port=0' 'the variable'
    Undo-BrowserArguments $change
    Expect $machine.state.environment['WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS'] $null 'the variable after the undo'
}

Check 'the hosts file: each name mapped once, ours taken out again and nothing else' {
    $original = @('# Copyright (c) Microsoft Corp.', '127.0.0.1 localhost', '10.0.0.5 intranet.example # office')
    $cases = @(
        @{ name = 'empty'; lines = @(); added = '127.0.0.1 tessalune.test other.tessalune.test # tessalune-lane' }
        @{ name = 'others'; lines = $original; added = '127.0.0.1 tessalune.test other.tessalune.test # tessalune-lane' }
        @{ name = 'one already there'; lines = $original + '127.0.0.1   TESSALUNE.test'; added = '127.0.0.1 other.tessalune.test # tessalune-lane' }
        @{ name = 'both there'; lines = $original + '127.0.0.1 tessalune.test other.tessalune.test'; added = $null }
        @{ name = 'no line break at the end'; lines = $original; unterminated = $true; added = '127.0.0.1 tessalune.test other.tessalune.test # tessalune-lane' }
    )
    foreach ($case in $cases) {
        $file = Join-Path ([IO.Path]::GetTempPath()) "hosts-$([guid]::NewGuid())"
        if ($case['unterminated']) { Set-Content -Path $file -Value ($case.lines -join "`n") -NoNewline }
        else { Set-Content -Path $file -Value $case.lines }
        try {
            foreach ($time in 1..2) { Add-HostsEntries $file '127.0.0.1' @('tessalune.test', 'other.tessalune.test') }
            $after = @(Get-Content $file)
            $added = @($after | Select-Object -Skip $case.lines.Count)
            Expect ($added -join '|') $case.added "$($case.name): the lines added by two runs"
            Remove-HostsEntries $file
            Expect (@(Get-Content $file) -join '|') ($case.lines -join '|') "$($case.name): the file after the removal"
        } finally { Remove-Item $file -Force }
    }
}

Check 'the hosts file: a name mapped to another address fails with one line and changes nothing' {
    $file = Join-Path ([IO.Path]::GetTempPath()) "hosts-$([guid]::NewGuid())"
    Set-Content -Path $file -Value '10.1.2.3 tessalune.test'
    try {
        Expect-Throws { Add-HostsEntries $file '127.0.0.1' @('other.tessalune.test', 'tessalune.test') } 'already maps tessalune.test to 10.1.2.3' | Out-Null
        Expect (@(Get-Content $file) -join '|') '10.1.2.3 tessalune.test' 'the file'
    } finally { Remove-Item $file -Force }
}

Check 'the runtime: missing, unreadable or too old fails with one line, its version and the policy read back' {
    Set-LaneMachine (New-FakeMachine @{ "$PolicyKey|tessalune.exe" = '--remote-debugging-port=0' })
    $cases = @(
        @{ version = $null; says = 'not installed; WebView2 Runtime not found' }
        @{ version = 'latest'; says = "version is unreadable: latest; WebView2 Runtime latest" }
        @{ version = '149.0.3996.5'; says = 'too old: 149.0.3996.5, the lane needs 150.0.0.0 or later; WebView2 Runtime 149.0.3996.5' }
    )
    foreach ($case in $cases) {
        $line = Expect-Throws { Assert-Runtime $case.version } ([regex]::Escape($case.says))
        if ($line -notmatch 'policy AdditionalBrowserArguments: tessalune\.exe=--remote-debugging-port=0, \*=\(none\)$') {
            throw "no policy read back in [$line]"
        }
    }
    foreach ($version in '150.0.0.0', '151.0.4129.12') { Assert-Runtime $version }
}

Check 'machine facts: the runtime found where it is registered, an empty registration passed over' {
    $client = '{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
    $machine = New-FakeMachine @{
        "HKLM:\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\$client|pv" = '0.0.0.0'
        "HKCU:\Software\Microsoft\EdgeUpdate\Clients\$client|pv"             = '151.0.4129.12'
    }
    Set-LaneMachine $machine
    $facts = Get-MachineFacts
    Expect $facts.runtimeVersion '151.0.4129.12' 'the version'
    Expect $facts.runtimeRegisteredAt "HKCU:\Software\Microsoft\EdgeUpdate\Clients\$client" 'where'
    Expect $facts.screen '1024x768' 'the screen'
}

Check 'the journal: everything the job changed is undone, the last first, the policy as it was' {
    $policy = "$PolicyKey|tessalune.exe"
    $machine = New-FakeMachine @{ $policy = '--lang=de' }
    Set-LaneMachine $machine
    $folder = Join-Path ([IO.Path]::GetTempPath()) "journal-$([guid]::NewGuid())"
    New-Item -ItemType Directory -Path $folder | Out-Null
    try {
        $journal = Join-Path $folder 'changes.jsonl'
        $hosts = Join-Path $folder 'hosts'
        Set-Content -Path $hosts -Value '127.0.0.1 localhost'
        Add-HostsEntries $hosts '127.0.0.1' @('tessalune.test')
        Add-LaneChange $journal @{ kind = 'hosts' }
        & $machine.TrustCertificate ([pscustomobject]@{ Thumbprint = 'AB12' })
        Add-LaneChange $journal @{ kind = 'certificate'; thumbprint = 'AB12' }
        Add-LaneChange $journal (Set-BrowserArguments 'policy' '--remote-debugging-port=0')
        $said = @(Undo-LaneChanges $journal $hosts)
        Expect $said.Count 3 'changes undone'
        Expect $machine.state.registry[$policy] '--lang=de' 'the policy value'
        Expect $machine.state.trusted.Count 0 'certificates trusted'
        Expect (@(Get-Content $hosts) -join '|') '127.0.0.1 localhost' 'the hosts file'
        Expect (Test-Path $journal) $false 'the journal kept'
        Undo-LaneChanges $journal $hosts
    } finally { Remove-Item -Recurse -Force $folder }
}

Check 'the manifest as a CTest file: arguments and environment arrive as written, the time limit holds' {
    $folder = Join-Path ([IO.Path]::GetTempPath()) "ctest-$([guid]::NewGuid())"
    New-Item -ItemType Directory -Path "$folder/tests/bin" | Out-Null
    try {
        $program = "$folder/tests/bin/show"
        Set-Content -Path $program -Value "#!/bin/sh`nfor a in `"`$@`"; do printf '%s\n' `"`$a`"; done >`"`$0.out`"`nprintf '%s\n' `"`$LANE_VALUE`" >>`"`$0.out`"`n[ `"`$1`" != slow ] || sleep 5"
        chmod +x $program
        $odd = @('two words', 'semi;colon', 'quote "x"', '$HOME', 'back\slash', 'bracket ]] ]=] [[', '')
        $manifest = [pscustomobject]@{ tests = @(
            [pscustomobject]@{ name = 'Odd.Texts'; program = 'bin/show'; arguments = $odd; environment = @('LANE_VALUE=a;b'); timeout = 60; serial = $true }
            [pscustomobject]@{ name = 'Slow.One'; program = 'bin/show'; arguments = @('slow'); environment = @(); timeout = 1; serial = $false }
        ) }
        Set-Content -Path "$folder/CTestTestfile.cmake" -Value (ConvertTo-CTestFile $manifest "$folder/tests")
        ctest --test-dir $folder --output-junit "$folder/junit.xml" 2>&1 | Out-Null
        Expect ((Get-Content "$program.out") -join '|') 'slow|' 'the slow test started'
        ctest --test-dir $folder -R Odd 2>&1 | Out-Null
        Expect $LASTEXITCODE 0 'the status of the odd texts'
        Expect ((Get-Content "$program.out") -join '|') (($odd + 'a;b') -join '|') 'what the program got'
        $junit = [xml](Get-Content -Raw "$folder/junit.xml")
        $outcomes = $junit.testsuite.testcase | ForEach-Object { "$($_.name)=$($_.status)" }
        Expect ($outcomes -join ',') 'Odd.Texts=run,Slow.One=fail' 'the JUnit results'
    } finally { Remove-Item -Recurse -Force $folder }
}

$work = Join-Path ([IO.Path]::GetTempPath()) "lane-tests-$([guid]::NewGuid())"
$servers = @()
try {
    $made = New-LaneCertificate @('tessalune.test', 'other.tessalune.test') $work

    Check 'the certificate: the names, for server use' {
        $certificate = $made.Certificate
        $names = $certificate.Extensions | Where-Object { $_ -is [Security.Cryptography.X509Certificates.X509SubjectAlternativeNameExtension] } |
            ForEach-Object { $_.EnumerateDnsNames() }
        Expect ($names -join ',') 'tessalune.test,other.tessalune.test' 'the alternative names'
        $uses = $certificate.Extensions | Where-Object { $_ -is [Security.Cryptography.X509Certificates.X509EnhancedKeyUsageExtension] } |
            ForEach-Object { $_.EnhancedKeyUsages } | ForEach-Object Value
        Expect ($uses -join ',') '1.3.6.1.5.5.7.3.1' 'the key uses'
        $fromFile = [Security.Cryptography.X509Certificates.X509Certificate2]::CreateFromPemFile($made.CertificateFile, $made.KeyFile)
        Expect $fromFile.Thumbprint $certificate.Thumbprint 'the PEM files'
        Expect $made.SpkiHash.Length 44 'the key hash (base64 of SHA-256)'
    }

    $fixture = Start-Fixture 'node' "$root/tests/chromium/fixture.mjs" $made.CertificateFile $made.KeyFile 0 $work
    $servers += $fixture.Process

    Check 'a real TLS client accepts the fixture under each name, trusting the certificate alone' {
        foreach ($name in 'tessalune.test', 'other.tessalune.test') { Test-TlsAccepted $name $fixture.Port $made.Certificate }
    }

    Check 'a certificate refused fails with one line naming it' {
        Expect-Throws { Test-TlsAccepted 'elsewhere.test' $fixture.Port $made.Certificate } 'certificate for elsewhere\.test was refused.*not for elsewhere\.test' | Out-Null
        $stranger = New-LaneCertificate @('tessalune.test') (Join-Path $work 'stranger')
        Expect-Throws { Test-TlsAccepted 'tessalune.test' $fixture.Port $stranger.Certificate } 'certificate for tessalune\.test was refused' | Out-Null
    }

    Check 'the fixture cannot bind its port: one line naming the port and why' {
        Expect-Throws { Start-Fixture 'node' "$root/tests/chromium/fixture.mjs" $made.CertificateFile $made.KeyFile $fixture.Port (Join-Path $work 'second') } "fixture could not serve on port $($fixture.Port): fixture: cannot listen on 127\.0\.0\.1:$($fixture.Port): EADDRINUSE" | Out-Null
    }
} finally {
    foreach ($server in $servers) { if (-not $server.HasExited) { $server.Kill() } }
    Remove-Item -Recurse -Force $work -ErrorAction SilentlyContinue
}

if ($failed) { Write-Output "$failed failed"; exit 1 }
