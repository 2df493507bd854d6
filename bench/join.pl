# The program's join as a user might write it for a pipeline: trims every
# line, drops the blank ones, turns tabs into ",", joins with "," and ends the
# line with CR LF. Reads standard input, writes standard output.
local $/;
my $text = <STDIN> // '';
$text =~ s/\0.*//s;
my @lines = grep { length } map { s/^[\x00-\x20]+|[\x00-\x20]+$//gr =~ s/\t/,/gr }
            split /\r\n|\r|\n/, $text;
print join(',', @lines), @lines ? "\r\n" : '';
