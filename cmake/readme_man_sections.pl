#!/usr/bin/perl
# Writes the chosen sections of the README as a help2man include file: each
# section ("## Title" or "### Title") becomes a man page section of that name,
# its Markdown turned into roff (sub-headings, paragraphs, lists, tables, code).
# Usage: readme_man_sections.pl README.md OUTPUT "Title" ...
use strict;
use warnings;

my ($readme, $output, @titles) = @ARGV;
open(my $in, '<', $readme) or die "cannot read $readme: $!\n";
my @lines = <$in>;
close($in);
chomp(@lines);

# A long piece of code (a line of JSON, a path) may end a line of the page
# after a comma or a slash; troff would otherwise find no place to break it
# and warn that it cannot adjust the line.
sub breakable {
    my ($code) = @_;
    return $code if length($code) <= 40;
    $code =~ s{([,/])}{$1\\:}g;
    return $code;
}

sub inline {
    my ($text) = @_;
    $text =~ s/\\/\\e/g;
    $text =~ s/`([^`]*)`/"\\fB" . breakable($1) . "\\fR"/ge;
    $text =~ s/\*\*([^*]*)\*\*/\\fB$1\\fR/g;
    $text =~ s/\[([^\]]*)\]\(([^)]*)\)/$1 ($2)/g;
    $text =~ s/^([.'])/\\&$1/;
    return $text;
}

# The lines of the section titled $title, without its heading: up to the next
# heading of the same or a higher level.
sub section {
    my ($title) = @_;
    for my $i (0 .. $#lines) {
        next unless $lines[$i] =~ /^(#+) (.*)$/ && $2 eq $title;
        my $level = length($1);
        my @body;
        my $code = 0;
        for my $line (@lines[$i + 1 .. $#lines]) {
            $code = !$code if $line =~ /^```/;
            last if !$code && $line =~ /^(#+) / && length($1) <= $level;
            push @body, $line;
        }
        return @body;
    }
    die "no section \"$title\" in $readme\n";
}

sub roff {
    my @out;
    my $code = 0;
    for my $line (@_) {
        if ($line =~ /^```/) {
            $code = !$code;
            push @out, $code ? ".PP\n.nf" : ".fi";
        } elsif ($code) {
            (my $verbatim = $line) =~ s/\\/\\e/g;
            $verbatim =~ s/^([.'])/\\&$1/;
            push @out, $verbatim;
        } elsif ($line =~ /^#+ (.*)$/) {
            push @out, ".SS " . inline($1);
        } elsif ($line =~ /^\|[-| :]+\|$/) {
            next;
        } elsif ($line =~ /^\|(.*)\|$/) {
            my @cells = map { s/^\s+|\s+$//gr } split(/(?<!\\)\|/, $1);
            my $first = shift @cells;
            push @out, ".TP", inline($first), inline(join(' \\(em ', grep { length } @cells));
        } elsif ($line =~ /^\s*- (.*)$/) {
            push @out, ".IP \\(bu 2", inline($1);
        } elsif ($line =~ /^\s*$/) {
            push @out, ".PP";
        } else {
            push @out, inline($line =~ s/^\s+//r);
        }
    }
    return @out;
}

open(my $out, '>', $output) or die "cannot write $output: $!\n";
# Left-aligned from the description on, as a long option or piece of code
# leaves too few spaces on its line to spread it to both margins.
print $out "[DESCRIPTION]\n.ad l\n";
for my $title (@titles) {
    print $out "[" . uc($title) . "]\n";
    print $out join("\n", roff(section($title))), "\n";
}
close($out) or die "cannot write $output: $!\n";
