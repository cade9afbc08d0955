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

# The Installer package's checks: which validator runs the ICEs, what its report says, and what a
# failed upgrade must leave.
Check 'ICE validation: smoke.exe first, then msival2.exe, else one line saying why not' {
    $cases = @(
        @{ smoke = 'C:\WiX\bin\smoke.exe'; msival2 = 'C:\MsiVal2\msival2.exe'; tool = 'smoke.exe'; arguments = '-nologo|C:\r\p.msi' }
        @{ smoke = ''; msival2 = 'C:\MsiVal2\msival2.exe'; tool = 'msival2.exe'; arguments = 'C:\r\p.msi|C:\MsiVal2\darice.cub' }
    )
    foreach ($case in $cases) {
        $command = Get-IceCommand $case.smoke $case.msival2 'C:\r\p.msi'
        Expect $command.Tool $case.tool 'the tool'
        Expect ($command.Arguments -join '|') $case.arguments "$($case.tool)'s arguments"
    }
    $none = Get-IceCommand '' '' 'C:\r\p.msi'
    Expect $none.Tool '' 'the tool where there is none'
    if ($none.Reason -notmatch "^ICE validation cannot run on this runner: neither WiX v3's smoke\.exe .* nor msival2\.exe" -or $none.Reason -match "`n") {
        throw "the reason: [$($none.Reason)]"
    }
}

Check 'ICE validation: errors fail with one line, warnings pass, a validator that could not run fails' {
    $smokeWarning = 'C:\r\p.msi : warning SMOK1076 : ICE61: This product should remove only older versions of itself. The Maximum version is not less than the current product. (1.0.0 1.0.0)'
    $smokeError = 'C:\r\p.msi : error SMOK0204 : ICE60: The file tessalune.exe is Versioned. It cannot be hashed'
    $msival2Error = "ICE63`tERROR`tSome action falls between InstallInitialize and RemoveExistingProducts.`tInstallExecuteSequence`tSequence`tProcessComponents"
    $cases = @(
        @{ name = 'a clean report'; output = 'Windows Installer XML Toolset Validator version 3.14'; status = 0; found = ''; verdict = '' }
        @{ name = 'a warning only'; output = $smokeWarning; status = 0; found = 'warning ICE61'; verdict = '' }
        @{ name = 'smoke.exe: an error and a warning'; output = "$smokeWarning`r`n$smokeError"; status = 204; found = 'warning ICE61|error ICE60'
           verdict = 'lane: ICE validation: 1 error, the first ICE60: The file tessalune.exe is Versioned. It cannot be hashed' }
        @{ name = 'msival2.exe: an error and an informational line'; output = "ICE01`tINFO`tCalled at 12:00.`n$msival2Error"; status = 0
           found = 'info ICE01|error ICE63'; verdict = 'lane: ICE validation: 1 error, the first ICE63: Some action falls between InstallInitialize and RemoveExistingProducts. InstallExecuteSequence Sequence ProcessComponents' }
        @{ name = 'an ICE that could not run'; output = "smoke.exe : error SMOK0217 : Error executing ICE action 'ICE01'."; status = 217
           found = 'error SMOK0217'; verdict = "lane: ICE validation: 1 error, the first SMOK0217: Error executing ICE action 'ICE01'." }
        @{ name = 'a failed run that names nothing'; output = "Cannot open the database.`n"; status = 1; found = ''
           verdict = 'lane: ICE validation: smoke.exe ended with status 1 and named no error: Cannot open the database.' }
    )
    foreach ($case in $cases) {
        $findings = @(ConvertFrom-IceReport $case.output)
        Expect (($findings | ForEach-Object { "$($_.Level) $($_.Check)" }) -join '|') $case.found "$($case.name): the findings"
        Expect (Get-IceVerdict $findings $case.status 'smoke.exe' $case.output) $case.verdict "$($case.name): the verdict"
    }
}

Check 'ICE validation, the whole step: a stand-in smoke.exe''s report decides, and a runner without one says why' {
    $work = Join-Path ([IO.Path]::GetTempPath()) "ice-$([guid]::NewGuid())"
    $wix = Join-Path $work 'wix'
    New-Item -ItemType Directory -Force -Path (Join-Path $work 'artifact/installer'), (Join-Path $wix 'bin') | Out-Null
    Set-Content -LiteralPath (Join-Path $work 'artifact/installer/tessalune-1.0.0.msi') -Value 'a package'
    # It says what it was given, then what the case has it report.
    Set-Content -LiteralPath (Join-Path $wix 'bin/smoke.exe') -Value "#!/bin/sh`necho `"given: `$*`"`nprintf '%s\n' `"`$ICE_REPORT`"`nexit `"`$ICE_STATUS`""
    chmod +x (Join-Path $wix 'bin/smoke.exe')
    $warning = 'p.msi : warning SMOK1076 : ICE61: This product should remove only older versions of itself.'
    $cases = @(
        @{ name = 'a warning'; wix = $wix; report = $warning; status = 0; exit = 0
           out = "the package passed Microsoft's consistency checks with smoke.exe: no error, 1 warning (ice/report.txt)"; err = ''; file = 'findings.json' }
        @{ name = 'an error'; wix = $wix; report = "$warning`np.msi : error SMOK0204 : ICE60: The file tessalune.exe is Versioned. It cannot be hashed"; status = 204; exit = 1
           out = 'error ICE60: The file tessalune.exe is Versioned. It cannot be hashed'
           err = 'lane: ICE validation: 1 error, the first ICE60: The file tessalune.exe is Versioned. It cannot be hashed (all of it: ice/report.txt)'; file = 'findings.json' }
        @{ name = 'no validator'; wix = ''; report = ''; status = 0; exit = 0
           out = "lane: ICE validation cannot run on this runner: neither WiX v3's smoke.exe"; err = ''; file = 'not-run.txt' }
    )
    $saved = @{ WIX = $env:WIX; PATH = $env:PATH }
    try {
        foreach ($case in $cases) {
            $results = Join-Path $work "results-$($case.name -replace ' ', '-')"
            $env:WIX = $case.wix; $env:ICE_REPORT = $case.report; $env:ICE_STATUS = $case.status
            $env:PATH = (Split-Path (Get-Command sh).Source)
            $out = & (Join-Path $PSHOME 'pwsh') -NoProfile -NonInteractive -File "$root/scripts/lane/ice-validation.ps1" -Artifact (Join-Path $work 'artifact') -Results $results 2>(Join-Path $work 'err.txt')
            $exit = $LASTEXITCODE
            $env:PATH = $saved.PATH
            Expect $exit $case.exit "$($case.name): the status"
            if (($out -join "`n") -notmatch [regex]::Escape($case.out)) { throw "$($case.name): printed [$($out -join '|')]" }
            Expect ((Get-Content -LiteralPath (Join-Path $work 'err.txt')) -join '|') $case.err "$($case.name): the error line"
            if (-not (Test-Path -LiteralPath (Join-Path $results "ice/$($case.file)"))) { throw "$($case.name): no ice/$($case.file)" }
            if ($case.wix) {
                $report = Get-Content -Raw -LiteralPath (Join-Path $results 'ice/report.txt')
                # The ICEs ran on the copy in the results, never on the artifact's package.
                if ($report -notmatch [regex]::Escape("given: -nologo $(Join-Path $results 'ice/tessalune-1.0.0.msi')")) { throw "$($case.name): the report: [$report]" }
            }
        }
    } finally {
        $env:WIX = $saved.WIX; $env:PATH = $saved.PATH
        Remove-Item -Recurse -Force -LiteralPath $work
    }
}

Check 'upgrades: the failed upgrade''s log must show the removal right after InstallInitialize and the failure after the copy' {
    $start = { param($actions) ($actions | ForEach-Object { "Action start 10:00:00: $_." }) -join "`r`n" }
    $copy = 'MSI (s) (A0:B4) [10:00:01:000]: Executing op: FileCopy(SourceName=tessalune.exe,SourceCabKey=tessalune.exe,DestName=tessalune.exe,Attributes=512,FileSize=463360)'
    $fail = 'MSI (s) (A0:B4) [10:00:02:000]: Executing op: CustomActionSchedule(Action=FailAfterFiles,ActionType=3106,Source=C:\Program Files\Tessalune\,Target="C:\Windows\system32\cmd.exe" /c exit 1,)'
    $inside = & $start @('InstallValidate', 'InstallInitialize', 'RemoveExistingProducts', 'InstallInitialize', 'ProcessComponents', 'InstallFiles', 'FailAfterFiles')
    $before = & $start @('InstallValidate', 'RemoveExistingProducts', 'InstallInitialize', 'ProcessComponents', 'InstallFiles', 'FailAfterFiles')
    $cases = @(
        @{ name = 'as it must be'; log = "$inside`r`n$copy`r`n$fail"; says = '' }
        @{ name = 'the removal in a transaction of its own'; log = "$before`r`n$copy`r`n$fail"; says = 'does not show RemoveExistingProducts right after InstallInitialize' }
        @{ name = 'the failure before the copy'; log = "$inside`r`n$fail`r`n$copy"; says = 'shows FailAfterFiles run before tessalune.exe was copied' }
        @{ name = 'no copy'; log = "$inside`r`n$fail"; says = 'shows no copy of tessalune.exe' }
        @{ name = 'no failing action'; log = "$inside`r`n$copy"; says = 'shows no run of FailAfterFiles' }
    )
    foreach ($case in $cases) {
        $found = Test-FailedUpgradeLog $case.log 'FailAfterFiles' 'tessalune.exe'
        if ($case.says) { if ($found -notmatch [regex]::Escape($case.says)) { throw "$($case.name): [$found]" } }
        else { Expect $found '' $case.name }
    }
}

Check 'upgrades: what each row must leave, each fault one line' {
    $whole = @{ 'tessalune.exe' = $true; 'WebView2Loader.dll' = $true }
    $cases = @(
        @{ name = 'rolled back'; kept = 'installed'; status = 1603; expected = 1603; installed = @('installed'); same = $whole; faults = '' }
        @{ name = 'the failing upgrade went through'; kept = 'installed'; status = 0; expected = 1603; installed = @('failing')
           same = @{ 'tessalune.exe' = $false; 'WebView2Loader.dll' = $true }
           faults = 'row: msiexec status 0, not 1603|row: installed: failing, not installed alone|row: tessalune.exe is not installed''s byte for byte' }
        @{ name = 'the removal not rolled back'; kept = 'installed'; status = 1603; expected = 1603; installed = @(); same = @{ 'tessalune.exe' = $false; 'WebView2Loader.dll' = $false }
           faults = 'row: installed: nothing, not installed alone|row: tessalune.exe is not installed''s byte for byte|row: WebView2Loader.dll is not installed''s byte for byte' }
        @{ name = 'the old version left beside the new'; kept = 'upgrade'; status = 0; expected = 0; installed = @('installed', 'upgrade'); same = $whole
           faults = 'row: installed: installed, upgrade, not upgrade alone' }
        @{ name = 'the rebuilt package refused'; kept = 'rebuilt'; status = 1638; expected = 0; installed = @('upgrade'); same = @{ 'tessalune.exe' = $false; 'WebView2Loader.dll' = $false }
           faults = 'row: msiexec status 1638, not 0|row: installed: upgrade, not rebuilt alone|row: tessalune.exe is not rebuilt''s byte for byte|row: WebView2Loader.dll is not rebuilt''s byte for byte' }
    )
    foreach ($case in $cases) {
        $faults = @(Get-InstallFaults 'row' $case.status $case.expected $case.installed $case.kept $case.same)
        Expect ($faults -join '|') $case.faults $case.name
    }
}

if ($failed) { Write-Output "$failed failed"; exit 1 }
